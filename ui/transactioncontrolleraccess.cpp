/*
 * Reads a controller's state by name through Qt's meta-object system, so an object needs no
 * particular base class to answer. A null object, or one that lacks the name asked for, gives
 * false or null.
 */
#include "ui/transactioncontrolleraccess.h"

#include "core/message.h"
#include "transactions/model/transaction.h"

#include <QMetaObject>
#include <QVariant>

namespace {
// An invokable method wins over a property of the same name. The lookup needs the full signature,
// so "isActive" is searched as "isActive()"; a property that does not exist reads as false.
bool askBool(QObject *controller, const char *method)
{
    bool answer = false;
    if (!controller)
        return false;
    if (controller->metaObject()->indexOfMethod(QByteArray(method).append("()").constData()) < 0)
        return controller->property(method).toBool();
    // A direct call has finished when invokeMethod() returns, so the answer is filled in by then.
    QMetaObject::invokeMethod(controller, method, Qt::DirectConnection, Q_RETURN_ARG(bool, answer));
    return answer;
}
} // namespace

Transaction *TransactionControllerAccess::transaction(QObject *controller)
{
    if (!controller)
        return nullptr;
    const QVariant property = controller->property("transaction");
    if (auto *transaction = qobject_cast<Transaction *>(property.value<QObject *>()))
        return transaction;
    return controller->findChild<Transaction *>(QString(), Qt::FindDirectChildrenOnly);
}

bool TransactionControllerAccess::isActive(QObject *controller)
{
    return askBool(controller, "isActive");
}

bool TransactionControllerAccess::needsObserver(QObject *controller)
{
    return askBool(controller, "needsObserver");
}

QObject *TransactionControllerAccess::newController(Message *message)
{
    return message ? message->property("newController").value<QObject *>() : nullptr;
}
