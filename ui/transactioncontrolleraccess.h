#pragma once

class Message;
class QObject;
class Transaction;

// How the user interface reaches a transaction controller and the message that announces one:
// through the controller's meta-object (its invokable isActive() and needsObserver(), its
// transaction, the signals needsObserverChanged(bool) and finished()), so that the windows and
// the tray follow any object that offers these.
namespace TransactionControllerAccess {
// The controller's transaction: its "transaction" property, else the Transaction it owns.
Transaction *transaction(QObject *controller);
bool isActive(QObject *controller);
bool needsObserver(QObject *controller);
// The controller a "TransactionControllerCreatedMessage" announces (its "newController").
QObject *newController(Message *message);
}
