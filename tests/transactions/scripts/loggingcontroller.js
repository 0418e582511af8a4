// A "TransactionController" type whose objects do nothing but record what reaches them in the
// global "log", and answer "isActive" from the global "activeIds" by transaction id. A global
// "onConstruct" function, when a test defines one, hears each construction. The test registers
// the type itself (or leaves it unregistered).
var log = [];
var activeIds = {};
function TransactionController(transaction) {
    this.transaction = transaction;
    if (typeof onConstruct === 'function') onConstruct(transaction);
}
TransactionController.prototype.start = function () { log.push('start ' + this.transaction.TransactionID); };
TransactionController.prototype.abort = function (reason) {
    log.push('abort ' + this.transaction.TransactionID + ' ' + reason);
};
TransactionController.prototype.isActive = function () {
    return activeIds[this.transaction.TransactionID] === true;
};
TransactionController.prototype.needsObserver = false;
TransactionController.prototype.setNeedsObserver = function (flag) {
    log.push('observer ' + this.transaction.TransactionID + ' ' + flag);
};
