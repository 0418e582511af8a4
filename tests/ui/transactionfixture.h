#pragma once

// Transaction controllers for the user interface's tests: an object with the controller's face
// (its transaction, isActive, needsObserver and the two signals) whose answers the test sets,
// and the message that announces one.

#include "core/message.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionstep.h"

#include <QObject>
#include <QPair>
#include <QVariantMap>

class FakeTransactionController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Transaction *transaction READ transaction CONSTANT)

public:
    explicit FakeTransactionController(int transactionId, QObject *parent = nullptr)
        : QObject(parent), m_transaction(new Transaction(this))
    {
        m_transaction->setTransactionID(transactionId);
    }

    Transaction *transaction() const { return m_transaction; }
    Q_INVOKABLE bool isActive() const { return m_active; }
    Q_INVOKABLE bool needsObserver() const { return m_needsObserver; }

    void setActive(bool active) { m_active = active; }
    // Sets the wish and says so, as a controller's script does.
    void setNeedsObserver(bool needs)
    {
        m_needsObserver = needs;
        emit needsObserverChanged(needs);
    }
    void setNeedsObserverQuietly(bool needs) { m_needsObserver = needs; }

    // A step of the given type with parameters (key, value), appended and made current.
    TransactionStep *addStep(TransactionStep::StepTypeEnum type, const QList<QPair<QString, QString>> &parameters = {})
    {
        auto *step = new TransactionStep(m_transaction);
        step->setStepType(type);
        QVariantList list;
        for (const auto &parameter : parameters) {
            QVariantMap map;
            map.insert(QStringLiteral("Key"), parameter.first);
            map.insert(QStringLiteral("Value"), parameter.second);
            list.append(map);
        }
        step->setStepParameters(list);
        m_transaction->setCurrentStep(step);
        return step;
    }

    void finish()
    {
        m_transaction->setFinished(true);
        m_active = false;
        emit finished();
    }

signals:
    void needsObserverChanged(bool needs);
    void finished();

private:
    Transaction *m_transaction;
    bool m_active = true;
    bool m_needsObserver = false;
};

// "TransactionControllerCreatedMessage" with its controller, as the transaction service sends it.
class ControllerCreatedMessage : public Message
{
    Q_OBJECT
    Q_PROPERTY(QObject *newController READ newController CONSTANT)

public:
    explicit ControllerCreatedMessage(QObject *controller, QObject *parent = nullptr)
        : Message(QStringLiteral("TransactionService"), parent), m_controller(controller)
    {
        setTypeName(QStringLiteral("TransactionControllerCreatedMessage"));
    }
    QObject *newController() const { return m_controller; }

private:
    QObject *m_controller;
};
