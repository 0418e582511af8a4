#pragma once

#include "core/statusresult.h"
#include "scripting/scriptproxy.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionstep.h"

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class LogBuffer;
class ScriptEngine;
class ServiceResponse;

// The program's handle on one running transaction. The work (asking for steps, driving the
// device, reporting status) is done by a script object of the script type "TransactionController";
// the controller owns the transaction, builds that object around it and forwards start, abort and
// the two questions the program asks (is it active, does it want a progress window) to it.
class TransactionController : public ScriptProxy
{
    Q_OBJECT
    Q_PROPERTY(Transaction *transaction READ transaction CONSTANT)

public:
    static const char *const ScriptTypeName;
    // The reason the script's abort is given when the program ends a transaction that still
    // runs: the controller goes, or the program quits. Its result carries "CTX_012".
    static const char *const ClosedReason;

    // Adopts the transaction and builds the script object at once, with the transaction as the
    // script constructor's first argument; nothing is started. Without a "TransactionController"
    // type in the engine nothing is built: isConstructed() then says so.
    TransactionController(Transaction *transaction, ScriptEngine *engine, QObject *parent = nullptr);
    // A transaction that still runs is ended first, through its script's abort (ClosedReason),
    // as it is when the program quits.
    ~TransactionController() override;

    QStringList expectedScriptMethods() const override;

    // False without a script type, or when the script constructor threw: nothing can run then.
    bool hasScriptObject() const;

    // Null once something other than the controller has deleted the transaction.
    Transaction *transaction() const { return m_transaction.data(); }
    bool hasTransaction() const { return !m_transaction.isNull(); }

    // The script's answer; false once the transaction is gone, since nothing can run without it.
    Q_INVOKABLE bool isActive();
    // The script's "needsObserver" member, read and not called.
    Q_INVOKABLE bool needsObserver() const;
    Q_INVOKABLE void setNeedsObserver(bool needsObserver);
    // For a script that ends its transaction without a Stop step from the management service (an
    // abort, a service out of reach): a Stop step after every other, carrying the codes as
    // "FailureCode0", "FailureCode1", ... as the services' own Stop steps do, made the current
    // step. Null without a transaction.
    Q_INVOKABLE TransactionStep *addStopStep(const QStringList &codes);
    // Ties a response to the transaction, for the script to call with each request it sends: when
    // the transaction ends (the script emits finished) or the controller goes, every tied
    // response still running is aborted with "CTX_011", its connection closed, so that nothing
    // the transaction started goes on, or writes into a device folder, afterwards.
    Q_INVOKABLE void holdResponse(QObject *response);

    // Where what the transaction logs waits until its end decides whether it is written
    // (LogScope): set for a transaction that a page started past its log budget, before it
    // starts. Null while its lines are written as they come.
    std::shared_ptr<LogBuffer> logBuffer() const { return m_logBuffer; }
    void setLogBuffer(std::shared_ptr<LogBuffer> buffer) { m_logBuffer = std::move(buffer); }
    bool isLogQuiet() const { return m_logBuffer != nullptr; }

signals:
    // Emitted by the script object through its handle on the controller, never by the program.
    void needsObserverChanged(bool needsObserver);
    void started();
    void finished();

public slots:
    void start();
    void abort(const QString &reason, const StatusResult &result);
    void abort(const QString &reason);

private slots:
    void transactionDestroyed();
    // Hands a script that still runs the abort with ClosedReason; nothing for one that ended.
    void endScript();

private:
    bool scriptIsActive();
    void abortHeldResponses();

    QPointer<Transaction> m_transaction;
    std::shared_ptr<LogBuffer> m_logBuffer;
    QList<QPointer<ServiceResponse>> m_heldResponses;
};

Q_DECLARE_METATYPE(TransactionController *)
