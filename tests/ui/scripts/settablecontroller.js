// A "TransactionController" type whose answers the test sets: isActive answers the object's
// "active" (true from the start), and "needsObserver" is what the test or the program last set.
function TransactionController(transaction) { this.transaction = transaction; this.active = true; }
TransactionController.prototype.start = function () {};
TransactionController.prototype.abort = function (reason, result) {};
TransactionController.prototype.isActive = function () { return this.active; };
TransactionController.prototype.needsObserver = false;
TransactionController.prototype.setNeedsObserver = function (flag) { this.needsObserver = flag; };
registrar.registerType('transactionController', 'TransactionController');
