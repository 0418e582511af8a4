#pragma once

#include "core/logbudget.h"
#include "core/service.h"
#include "core/statusresult.h"
#include "transactions/model/transactionrequest.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>

class HttpIncomingContext;
class QTimer;
class RequestSignalScope;
class LogBuffer;
class ScriptEngine;
class Transaction;
class TransactionController;

// Keeps one controller per running transaction, keyed by who created it and its id (local ids
// count 1, 2, 3 beside the web site's), starts controllers on request, announces each on the
// bus, answers queries for the running transactions, and every sweep aborts the active ones
// idle too long and deletes the finished ones. Also answers the three transaction routes of the
// loopback server.
class TransactionService : public Service
{
    Q_OBJECT

public:
    // Milliseconds on a clock that never steps: idle time must not jump when the wall clock does.
    using Clock = std::function<qint64()>;

    static constexpr int DefaultSweepIntervalMs = 30000;
    // A finished controller stays this long for pages asking how it ended.
    static constexpr int DefaultFinishedIdleLimitSeconds = 60;
    // A firmware load can sit quiet for minutes; twenty without any activity means it is stuck.
    static constexpr int DefaultActiveIdleLimitSeconds = 1200;
    // Any page can start the web site's transactions, each with its controller, window and calls
    // to the site: no user runs more than a few at once, so beyond this many still running a
    // start is refused.
    static constexpr int DefaultMaxRemoteTransactions = 32;
    // Finished ones stay a while for pages asking how they ended, and a page can start failing
    // ones faster than they go: beyond this many held in all, the oldest finished one goes.
    static constexpr int DefaultMaxHeldTransactions = 256;
    // A page's failed transactions past this many in a log period leave a count, not their
    // lines. Its transactions are logged as they run while its failed ones and those still
    // running stay below this; past that each holds its lines until it ends (LogBuffer), so a
    // busy page's transaction that fails still tells why, while one whose transactions all fail
    // writes the lines of this many.
    static constexpr int LoggedTransactionsPerPage = 20;
    // What all pages together write in a log period: origins can be made up by the thousand, and
    // a failing transaction writes about 1.2 KB, so this many keep a flood to some 120 KB in ten
    // minutes, hours before it rolls the history out of the six files of 512000 bytes kept.
    // Pages past it, however new, leave a count.
    static constexpr int LoggedFailedTransactions = 100;

    TransactionService(ScriptEngine *engine, QObject *parent = nullptr);
    ~TransactionService() override;

    // Builds the controller for the transaction, which it adopts. "CTX_001" (with the existing
    // controller) when one runs for the same creator and id; "CTX_010" when the web site's
    // transactions still running fill maxRemoteTransactions(), or when maxHeldTransactions() are
    // held and none of them has finished; "CGN_003" when no script object can be built. On a
    // failure the transaction is left as it was. When as many as maxHeldTransactions() are held,
    // the one finished longest ago is forgotten (and deleted) to make room. A refusal's warning
    // line counts against the log budget of `page` (a page's log source) when one is named.
    TStatusResult<TransactionController *> addController(Transaction *transaction, const QString &page = QString());
    // Announces the controller, then starts it from the event loop.
    void startController(TransactionController *controller);
    // Forgets the entry without deleting the controller; "CTX_003" when there is none.
    StatusResult removeController(TransactionRequest::TmsType createdBy, int id);
    // Every held controller for 0 (in the order they were added), otherwise those running a
    // transaction of that id, the web site's first.
    QList<TransactionController *> getControllers(int id) const;
    TransactionController *getController(TransactionRequest::TmsType createdBy, int id) const;

    // The clock and limits; tests set them.
    void setClock(const Clock &clock) { m_clock = clock; }
    static qint64 monotonicMilliseconds();
    int sweepInterval() const { return m_sweepIntervalMs; }
    void setSweepInterval(int milliseconds);
    void setIdleLimits(int finishedSeconds, int activeSeconds);
    int maxRemoteTransactions() const { return m_maxRemoteTransactions; }
    void setMaxRemoteTransactions(int maximum) { m_maxRemoteTransactions = maximum; }
    int maxHeldTransactions() const { return m_maxHeldTransactions; }
    void setMaxHeldTransactions(int maximum) { m_maxHeldTransactions = maximum; }
    bool isSweeping() const;

    // What a route reports of a transaction: its properties, "lastActivity" as local ISO 8601
    // time, its outcome ("succeeded" once it has finished without a failure, and "errorCodes",
    // the codes it failed with, as the progress window shows them), and its steps with their
    // status and type as numbers; a Stop step with a failure code reads as failed.
    static QVariantMap transactionToVariant(Transaction *transaction);

public slots:
    void maybeTimeoutControllers();

protected:
    StatusResult handleStart() override;
    StatusResult handleStop() override;

private slots:
    void handleStartTransactionController(RequestSignalScope *scope);
    void handleGetTransaction(RequestSignalScope *scope);
    void handleTransactionStartRequest(HttpIncomingContext *context);
    void handleTransactionListStatusRequest(HttpIncomingContext *context);
    void handleTransactionStatusRequest(HttpIncomingContext *context);

private:
    struct Entry
    {
        TransactionRequest::TmsType createdBy;
        int id;
        // Null while the controller is being built: the key is taken, so a second start fails.
        QPointer<TransactionController> controller;
        qint64 lastActivityMs;
    };

    void registerRoutes();
    void respondWithTransactions(HttpIncomingContext *context, int id);
    // Being built or not yet finished: what the cap on the web site's transactions counts.
    static bool isUnfinished(const Entry &entry);
    int indexOf(TransactionRequest::TmsType createdBy, int id) const;
    // The finished entry whose transaction was active longest ago, or -1.
    int oldestFinished() const;
    // Deletes a controller whose entry is already gone, without it reaching back for the entry.
    void forget(TransactionController *controller);
    void stamp(TransactionRequest::TmsType createdBy, int id);
    // Logs a page's transaction as it runs while the page has room in its log budget, else holds
    // its lines back until it ends: written when it failed and the page's budget still allows a
    // failed transaction, counted otherwise.
    void budgetLog(TransactionController *controller, const QString &page);
    // Settles the log of the transactions that ended since the last turn.
    void writeLogEnds();
    // One that ended: its place kept or given back when it was logged as it ran; else its lines
    // written or counted.
    void settleLog(const QString &page, bool live, const std::shared_ptr<LogBuffer> &held, int id, bool failed);
    void transactionControllerDestroying(TransactionRequest::TmsType createdBy, int id);
    StatusResult failedToBuild(Transaction *transaction, const QString &cause) const;

    // What the log budget still has to hear of transactions that ended, in the order they did.
    QList<std::function<void()>> m_logEnds;
    QPointer<ScriptEngine> m_engine;
    mutable QMutex m_mutex;
    QList<Entry> m_entries;
    QTimer *m_sweepTimer = nullptr;
    Clock m_clock;
    int m_sweepIntervalMs = DefaultSweepIntervalMs;
    int m_finishedIdleLimitSeconds = DefaultFinishedIdleLimitSeconds;
    int m_activeIdleLimitSeconds = DefaultActiveIdleLimitSeconds;
    int m_maxRemoteTransactions = DefaultMaxRemoteTransactions;
    int m_maxHeldTransactions = DefaultMaxHeldTransactions;
    LogBudget m_logBudget;
};
