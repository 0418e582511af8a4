// Runs one transaction: asks for steps, carries each out and reports it, until a Stop step or an
// abort ends it. The step work itself is handed to handlers by step type.
function TransactionController(transaction, publicProxy) {
    this.transaction = transaction;
    this.proxy = publicProxy;
    this.active = false;
    this.observed = false;
    this.abortReason = null;
    this.handlers = {};
}

TransactionController.prototype.isActive = function () {
    return this.active;
};

TransactionController.prototype.needsObserver = function () {
    return this.observed;
};

TransactionController.prototype.setNeedsObserver = function (value) {
    this.observed = !!value;
};

TransactionController.prototype.addStepHandler = function (stepType, handler) {
    this.handlers[stepType] = handler;
};

TransactionController.prototype.start = function () {
    if (this.active)
        return false;
    this.active = true;
    this.abortReason = null;
    Velotide.log("transaction started");
    return true;
};

// Carries out one step through its handler; an unknown step type ends the transaction.
TransactionController.prototype.runStep = function (step) {
    if (!this.active)
        return false;
    var type = step && step.type;
    if (type === "Stop") {
        this.finish();
        return true;
    }
    var handler = this.handlers[type];
    if (typeof handler !== "function") {
        this.abort("no handler for step type " + type);
        return false;
    }
    try {
        return handler.call(this, step) !== false;
    } catch (e) {
        this.abort("step " + type + " failed: " + e.message);
        return false;
    }
};

TransactionController.prototype.finish = function () {
    this.active = false;
    Velotide.log("transaction finished");
};

TransactionController.prototype.abort = function (reason) {
    if (!this.active)
        return false;
    this.active = false;
    this.abortReason = reason === undefined ? "aborted" : String(reason);
    Velotide.log("transaction aborted: " + this.abortReason);
    return true;
};

registrar.registerType("TransactionController", "TransactionController");
