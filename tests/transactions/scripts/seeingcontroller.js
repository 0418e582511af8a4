// A "TransactionController" type with every member the program calls; each member leaves what it
// saw in the global "seen", the constructor its argument count in the object's "count". A test's
// changes to the type come after this script and before the type is registered.
var seen = '';
function TransactionController(transaction) { this.transaction = transaction; this.count = arguments.length; }
TransactionController.prototype.start = function () { seen = 'started ' + this.transaction.TransactionID; };
TransactionController.prototype.abort = function (reason, result) {
    seen = typeof reason + ' ' + reason + ' ' + arguments.length + ' ' + (result.isNull ? 'null' : result.errorCode);
};
TransactionController.prototype.isActive = function () { return false; };
TransactionController.prototype.needsObserver = false;
TransactionController.prototype.setNeedsObserver = function (flag) { seen = typeof flag + ' ' + flag; };
