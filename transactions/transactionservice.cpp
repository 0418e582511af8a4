#include "transactions/transactionservice.h"

#include "core/errorprovider.h"
#include "core/jsonhelper.h"
#include "core/logbudget.h"
#include "core/logbuffer.h"
#include "core/logscope.h"
#include "core/logstore.h"
#include "core/requestsignalscope.h"
#include "core/servicemanager.h"
#include "scripting/scriptengine.h"
#include "transactions/gettransactionrequest.h"
#include "transactions/gettransactionresponse.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionoutcome.h"
#include "transactions/model/transactionstep.h"
#include "transactions/starttransactioncontrollerrequest.h"
#include "transactions/starttransactioncontrollerresponse.h"
#include "transactions/transactioncontroller.h"
#include "transactions/transactioncontrollercreatedmessage.h"
#include "transactions/transactionid.h"
#include "web/server/httpincomingcontext.h"
#include "web/server/httproutingrequest.h"
#include "web/server/httpserverrequest.h"

#include <QElapsedTimer>
#include <QMetaProperty>
#include <QUrl>
#include <QMutexLocker>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace {
const QString Source = QStringLiteral("TransactionService");
const QString InactiveReason = QStringLiteral("InactiveTransactionFailure");
// A page's origin comes from outside: a line quotes at most this much of it.
constexpr int LoggedPageChars = 200;

// Pages read a refusal from these three keys; the status page has always spelled its message key
// differently, so the caller names it. The status says what it is: the request was refused, the
// program did not fail.
void respondWithFailure(HttpIncomingContext *context, const StatusResult &failure,
                        const QString &messageKey = QStringLiteral("errorstring"))
{
    context->respondWithJson(QVariantMap{{QStringLiteral("success"), false},
                                         {messageKey, failure.errorString()},
                                         {QStringLiteral("errorcode"), failure.errorCode()}},
                             QStringLiteral("400 Bad Request"));
}

// Whether the warning of a refusal of what a page asked is past the page's log budget, so a
// page asking thousands of times writes a few lines and a count, not a line each. A refusal
// that no page asked for is always logged.
bool pastPageBudget(const QString &page)
{
    return !page.isNull() && !HttpServerRequest::logBudget().allows(page);
}

StatusResult refusal(const QString &code, const QList<QVariant> &args, const QString &page)
{
    const LogScope scope(pastPageBudget(page));
    return ErrorProvider::Helper().Warning(code, Source, args);
}
} // namespace

TransactionService::TransactionService(ScriptEngine *engine, QObject *parent)
    : Service(parent), m_engine(engine), m_clock(&TransactionService::monotonicMilliseconds),
      m_logBudget(QStringLiteral("TransactionService"), LoggedTransactionsPerPage, HttpServerRequest::LogPeriodMs,
                  LogBudget::DefaultMaximumSources, QStringLiteral("transactions"), LoggedFailedTransactions)
{
    setDefaultIdentifier();
}

TransactionService::~TransactionService()
{
    // The controllers go with the service as its children; their entries need no removal then.
    for (const Entry &entry : qAsConst(m_entries)) {
        if (entry.controller)
            disconnect(entry.controller, nullptr, this, nullptr);
    }
    // Those that ended on the last turn are written or counted before the count is said.
    writeLogEnds();
    m_logBudget.summarise();
}

qint64 TransactionService::monotonicMilliseconds()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

void TransactionService::setSweepInterval(int milliseconds)
{
    m_sweepIntervalMs = milliseconds;
    if (m_sweepTimer)
        m_sweepTimer->setInterval(milliseconds);
}

void TransactionService::setIdleLimits(int finishedSeconds, int activeSeconds)
{
    m_finishedIdleLimitSeconds = finishedSeconds;
    m_activeIdleLimitSeconds = activeSeconds;
}

bool TransactionService::isSweeping() const
{
    return m_sweepTimer && m_sweepTimer->isActive();
}

bool TransactionService::isUnfinished(const Entry &entry)
{
    // An entry without its controller yet is one being built.
    if (!entry.controller)
        return true;
    return entry.controller->hasTransaction() && !entry.controller->transaction()->finished();
}

int TransactionService::indexOf(TransactionRequest::TmsType createdBy, int id) const
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).createdBy == createdBy && m_entries.at(i).id == id)
            return i;
    }
    return -1;
}

StatusResult TransactionService::failedToBuild(Transaction *transaction, const QString &cause) const
{
    qWarning().noquote() << "TransactionService::addController: no controller for transaction:"
                         << (transaction ? QString::number(transaction->TransactionID()) : QStringLiteral("(none)"))
                         << cause;
    return ErrorProvider::Helper().Warning(QStringLiteral("CGN_003"),
                                           QStringLiteral("TransactionService::addController"));
}

int TransactionService::oldestFinished() const
{
    int oldest = -1;
    for (int i = 0; i < m_entries.size(); ++i) {
        const Entry &entry = m_entries.at(i);
        if (!isUnfinished(entry) && (oldest < 0 || entry.lastActivityMs < m_entries.at(oldest).lastActivityMs))
            oldest = i;
    }
    return oldest;
}

void TransactionService::forget(TransactionController *controller)
{
    if (!controller)
        return;
    disconnect(controller, nullptr, this, nullptr);
    if (controller->hasTransaction())
        disconnect(controller->transaction(), nullptr, this, nullptr);
    controller->deleteLater();
}

TStatusResult<TransactionController *> TransactionService::addController(Transaction *transaction, const QString &page)
{
    if (!transaction)
        return TStatusResult<TransactionController *>(
            failedToBuild(nullptr, QStringLiteral("because no transaction was given")));
    if (!m_engine || !m_engine->typeByName(QString::fromLatin1(TransactionController::ScriptTypeName)))
        return TStatusResult<TransactionController *>(
            failedToBuild(transaction, QStringLiteral("because the scripts have no type \"TransactionController\"")));

    const TransactionRequest::TmsType createdBy = transaction->createdBy();
    const int id = transaction->TransactionID();
    QPointer<TransactionController> forgotten;
    {
        QMutexLocker locker(&m_mutex);
        const int existing = indexOf(createdBy, id);
        if (existing >= 0) {
            TransactionController *held = m_entries.at(existing).controller.data();
            locker.unlock();
            const LogScope scope(pastPageBudget(page));
            return ErrorProvider::Helper().TWarning<TransactionController *>(held, QStringLiteral("CTX_001"), Source,
                                                                             {QString::number(id)});
        }
        if (createdBy == TransactionRequest::Remote) {
            // A finished transaction stays a while for pages asking how it ended, but holds
            // nothing: only those still running count, so pages that wait for each end are
            // never refused.
            const int remote = int(std::count_if(m_entries.cbegin(), m_entries.cend(), [](const Entry &entry) {
                return entry.createdBy == TransactionRequest::Remote && isUnfinished(entry);
            }));
            if (remote >= m_maxRemoteTransactions) {
                locker.unlock();
                return TStatusResult<TransactionController *>(refusal(
                    QStringLiteral("CTX_010"), {QString::number(m_maxRemoteTransactions), QString::number(id)}, page));
            }
        }
        if (m_entries.size() >= m_maxHeldTransactions) {
            // A page asking how a transaction ended long ago learns that it is unknown, as it
            // would once the sweep had taken it.
            const int oldest = oldestFinished();
            if (oldest < 0) {
                locker.unlock();
                return TStatusResult<TransactionController *>(refusal(
                    QStringLiteral("CTX_010"), {QString::number(m_maxHeldTransactions), QString::number(id)}, page));
            }
            forgotten = m_entries.takeAt(oldest).controller;
        }
        // Taken before the script object is built, and built outside the lock: its constructor
        // may ask this service anything.
        m_entries.append(Entry{createdBy, id, nullptr, m_clock()});
    }
    forget(forgotten);

    QObject *formerParent = transaction->parent();
    auto *controller = new TransactionController(transaction, m_engine.data(), this);
    if (!controller->hasScriptObject()) {
        transaction->setParent(formerParent);
        disconnect(transaction, nullptr, controller, nullptr);
        delete controller;
        QMutexLocker locker(&m_mutex);
        m_entries.removeAt(indexOf(createdBy, id));
        locker.unlock();
        return TStatusResult<TransactionController *>(failedToBuild(
            transaction, QStringLiteral("because the script type \"TransactionController\" built no object")));
    }

    {
        QMutexLocker locker(&m_mutex);
        Entry &entry = m_entries[indexOf(createdBy, id)];
        entry.controller = controller;
        entry.lastActivityMs = m_clock();
    }
    connect(transaction, &Transaction::lastActivityChanged, this, [this, createdBy, id] { stamp(createdBy, id); });
    connect(controller, &QObject::destroyed, this,
            [this, createdBy, id] { transactionControllerDestroying(createdBy, id); });
    TStatusResult<TransactionController *> result(ErrorProvider::Helper().Success(), controller);
    result.setResultObject(controller);
    return result;
}

void TransactionService::stamp(TransactionRequest::TmsType createdBy, int id)
{
    QMutexLocker locker(&m_mutex);
    const int index = indexOf(createdBy, id);
    if (index >= 0)
        m_entries[index].lastActivityMs = m_clock();
}

void TransactionService::startController(TransactionController *controller)
{
    if (!controller)
        return;
    // The message is the controller's: it lives as long as what it announces, and the queued
    // delivery of the bus reaches subscribers before the start below.
    auto *message = new TransactionControllerCreatedMessage(controller, controller);
    if (ServiceManager *manager = serviceManager())
        manager->send(message);
    QTimer::singleShot(0, controller, &TransactionController::start);
}

StatusResult TransactionService::removeController(TransactionRequest::TmsType createdBy, int id)
{
    QMutexLocker locker(&m_mutex);
    const int index = indexOf(createdBy, id);
    if (index < 0) {
        locker.unlock();
        return ErrorProvider::Helper().Warning(
            QStringLiteral("CTX_003"), QStringLiteral("TransactionService::removeController"), {QString::number(id)});
    }
    m_entries.removeAt(index);
    locker.unlock();
    qDebug() << "TransactionService: controller removed:" << id;
    return ErrorProvider::Helper().Success();
}

void TransactionService::transactionControllerDestroying(TransactionRequest::TmsType createdBy, int id)
{
    qDebug() << "TransactionService: controller destroyed:" << id;
    removeController(createdBy, id);
}

QList<TransactionController *> TransactionService::getControllers(int id) const
{
    QMutexLocker locker(&m_mutex);
    QList<TransactionController *> remote;
    QList<TransactionController *> local;
    for (const Entry &entry : m_entries) {
        if (!entry.controller || (id != 0 && entry.id != id))
            continue;
        if (id != 0 && entry.createdBy != TransactionRequest::Remote)
            local.append(entry.controller.data());
        else
            remote.append(entry.controller.data());
    }
    return remote + local;
}

TransactionController *TransactionService::getController(TransactionRequest::TmsType createdBy, int id) const
{
    QMutexLocker locker(&m_mutex);
    const int index = indexOf(createdBy, id);
    return index >= 0 ? m_entries.at(index).controller.data() : nullptr;
}

StatusResult TransactionService::handleStart()
{
    if (!m_sweepTimer) {
        m_sweepTimer = new QTimer(this);
        connect(m_sweepTimer, &QTimer::timeout, this, &TransactionService::maybeTimeoutControllers);
    }
    m_sweepTimer->setInterval(m_sweepIntervalMs);
    m_sweepTimer->start();
    registerRequestHelper(QStringLiteral("startTransactionController"),
                          QStringLiteral("StartTransactionControllerRequest"));
    registerRequestHelper(QStringLiteral("getTransaction"), QStringLiteral("GetTransactionRequest"));
    registerRoutes();
    return ErrorProvider::Helper().Success();
}

StatusResult TransactionService::handleStop()
{
    if (m_sweepTimer)
        m_sweepTimer->stop();
    // Said while the log is open: at quit the service stops before the log closes, and goes
    // after it.
    writeLogEnds();
    m_logBudget.summarise();
    return ErrorProvider::Helper().Success();
}

void TransactionService::handleStartTransactionController(RequestSignalScope *scope)
{
    auto *request = qobject_cast<StartTransactionControllerRequest *>(scope->request());
    auto *response = new StartTransactionControllerResponse(scope->request(), this);
    scope->setResponse(response);
    const TStatusResult<TransactionController *> added = addController(request ? request->transaction() : nullptr);
    if (added.isFailure()) {
        response->finishWithError(added, -1);
        return;
    }
    TransactionController *controller = added.value();
    // The script hears it before it is announced and started.
    controller->setNeedsObserver(request->willNeedObserver());
    response->setController(controller);
    response->finish(-1);
    startController(controller);
}

void TransactionService::handleGetTransaction(RequestSignalScope *scope)
{
    auto *request = qobject_cast<GetTransactionRequest *>(scope->request());
    const int id = request ? request->transactionId() : -1;
    auto *response = new GetTransactionResponse(scope->request(), this);
    QList<TransactionController *> controllers = getControllers(id);
    // A controller whose transaction is gone has nothing to report.
    controllers.erase(std::remove_if(controllers.begin(), controllers.end(),
                                     [](TransactionController *c) { return !c->hasTransaction(); }),
                      controllers.end());
    if (!controllers.isEmpty() || id < 0) {
        for (TransactionController *controller : qAsConst(controllers))
            response->addTransaction(controller->transaction());
        response->finish(-1);
    } else {
        response->finishWithError(
            ErrorProvider::Helper().Warning(QStringLiteral("CTX_002"), Source, {QString::number(id)}), -1);
    }
    scope->setResponse(response);
}

void TransactionService::maybeTimeoutControllers()
{
    const qint64 now = m_clock();
    struct Held
    {
        QPointer<TransactionController> controller;
        qint64 idleSeconds;
    };
    // One pass over the entries: each carries its own idle time.
    QList<Held> held;
    {
        QMutexLocker locker(&m_mutex);
        held.reserve(m_entries.size());
        for (const Entry &entry : qAsConst(m_entries)) {
            if (entry.controller)
                held.append(Held{entry.controller, (now - entry.lastActivityMs) / 1000});
        }
    }

    // Most ticks change nothing, and then write nothing: a line per held transaction every tick
    // would fill the log with the same few lines.
    for (const Held &entry : qAsConst(held)) {
        TransactionController *controller = entry.controller;
        // An abort before may have ended this one.
        if (!controller)
            continue;
        if (!controller->hasTransaction()) {
            qWarning() << "TransactionService: destroying transaction controller whose transaction is gone";
            controller->deleteLater();
            continue;
        }
        const int id = controller->transaction()->TransactionID();
        if (controller->isActive()) {
            if (entry.idleSeconds >= m_activeIdleLimitSeconds) {
                ErrorProvider::Helper().Warning(QStringLiteral("CTX_009"), Source,
                                                {QString::number(id), QString::number(entry.idleSeconds)});
                controller->abort(InactiveReason, StatusResult());
            }
        } else if (entry.idleSeconds >= m_finishedIdleLimitSeconds) {
            // The normal end of a finished transaction that no page asked after: not a warning.
            qDebug() << "TransactionService: destroying finished transaction controller with id:" << id
                     << "last activity:" << entry.idleSeconds;
            controller->deleteLater();
        }
    }
}

void TransactionService::registerRoutes()
{
    HttpRoutingRequest::executeForService(this, QStringLiteral("TransactionStart"),
                                          QStringLiteral("transaction/{transactionId}/start"));
    HttpRoutingRequest::executeForService(this, QStringLiteral("TransactionListStatus"),
                                          QStringLiteral("transaction/list"));
    HttpRoutingRequest::executeForService(this, QStringLiteral("TransactionStatus"),
                                          QStringLiteral("transaction/{transactionId}/status"));
}

QVariantMap TransactionService::transactionToVariant(Transaction *transaction)
{
    // QObject's own "objectName" names nothing a page reads.
    QVariantMap map = JsonHelper::qobject2qvariant(transaction,
                                                   {QStringLiteral("objectName"), QStringLiteral("currentStep"),
                                                    QStringLiteral("Steps"), QStringLiteral("CreatedBy"),
                                                    QStringLiteral("TransactionType")});
    // Local time to the second, as pages have always read it.
    map.insert(QStringLiteral("lastActivity"), transaction->lastActivity().toLocalTime().toString(Qt::ISODate));
    // A page started by a route or a link has no progress window: it reads here what the window
    // would have shown. Nothing has succeeded while it runs.
    const bool finished = transaction->finished();
    const TransactionOutcome outcome = finished ? TransactionOutcome::of(transaction) : TransactionOutcome();
    map.insert(QStringLiteral("succeeded"), finished && !outcome.failed);
    map.insert(QStringLiteral("errorCodes"), outcome.codes);
    QVariantList steps;
    for (TransactionStep *step : transaction->steps()) {
        QVariantMap stepMap = JsonHelper::qobject2qvariant(
            step,
            {QStringLiteral("objectName"), QStringLiteral("StepParameters"), QStringLiteral("StepResults"),
             QStringLiteral("StepStatus"), QStringLiteral("StepType")});
        const TransactionStep::StepStatusType status =
            TransactionOutcome::isFailedStop(step) ? TransactionStep::Failed : step->StepStatus();
        stepMap.insert(QStringLiteral("StepStatus"), int(status));
        stepMap.insert(QStringLiteral("StepType"), int(step->StepType()));
        steps.append(stepMap);
    }
    map.insert(QStringLiteral("Steps"), steps);
    return map;
}

void TransactionService::handleTransactionStartRequest(HttpIncomingContext *context)
{
    int id = 0;
    const QString page = context->request()->logSource();
    if (!TransactionId::parse(context->routeData(QStringLiteral("transactionId")), &id)) {
        const StatusResult refused = refusal(
            QStringLiteral("URL_002"), {HttpServerRequest::loggable(context->request()->requestUrl().path())}, page);
        respondWithFailure(context, refused);
        return;
    }
    auto *transaction = new Transaction;
    transaction->setCreatedBy(TransactionRequest::Remote);
    transaction->setTransactionID(id);
    transaction->setStartSource(QStringLiteral("HttpRequest"));
    const TStatusResult<TransactionController *> added = addController(transaction, page);
    if (added.isFailure()) {
        // Nothing took it.
        delete transaction;
        respondWithFailure(context, added);
        return;
    }
    // Starts without Origin or Referer share the one place "no origin": nothing tells their
    // callers apart, and a key a caller can vary (its port) would give each start a budget.
    budgetLog(added.value(), page);
    startController(added.value());
    context->respondWithJson(
        QVariantMap{{QStringLiteral("success"), true}, {QStringLiteral("message"), QStringLiteral("started")}},
        QStringLiteral("200 OK"));
}

void TransactionService::budgetLog(TransactionController *controller, const QString &page)
{
    Transaction *transaction = controller->transaction();
    // While the page has room, its transaction is logged as it runs, its place taken until it
    // ends and kept only when it failed; past that its lines wait for its end.
    const bool live = m_logBudget.reserve(page);
    std::shared_ptr<LogBuffer> held;
    if (!live) {
        held = std::make_shared<LogBuffer>();
        controller->setLogBuffer(held);
    }
    const int id = transaction->TransactionID();
    const auto settled = std::make_shared<bool>(false);
    // From the event loop: the end is seen inside the script's own call, in the transaction's
    // scope, with the lines of its end (its handheld let go, its requests aborted) still to come.
    const auto settle = [this, page, live, held, id, settled](bool failed) {
        if (std::exchange(*settled, true))
            return;
        if (m_logEnds.isEmpty())
            QTimer::singleShot(0, this, &TransactionService::writeLogEnds);
        m_logEnds.append([this, page, live, held, id, failed] { settleLog(page, live, held, id, failed); });
    };
    QPointer<Transaction> guarded = transaction;
    connect(transaction, &Transaction::finishedChanged, controller, [guarded, settle](bool finished) {
        if (finished && guarded)
            settle(TransactionOutcome::of(guarded).failed);
    });
    // Gone before its end (the program quits): nothing failed that the log must tell.
    connect(controller, &QObject::destroyed, this, [settle] { settle(false); });
}

void TransactionService::settleLog(const QString &page, bool live, const std::shared_ptr<LogBuffer> &held, int id,
                                   bool failed)
{
    if (live) {
        m_logBudget.settle(page, failed);
        return;
    }
    const qint64 dropped = held->dropped();
    const QList<LogItem> lines = held->close();
    if (!failed) {
        m_logBudget.holdBack(page, held->lines());
        LogScope::countHeldBack(held->lines());
        return;
    }
    if (!m_logBudget.allows(page, held->lines())) {
        LogScope::countHeldBack(held->lines());
        return;
    }
    qWarning().noquote() << QStringLiteral("TransactionService: transaction %1 from %2 failed; its %3 lines "
                                           "follow%4")
                                .arg(QString::number(id), LogBudget::clipped(page, LoggedPageChars),
                                     QString::number(held->lines()),
                                     dropped > 0 ? QStringLiteral(", the first %1 of them not kept").arg(dropped)
                                                 : QString());
    LogStore::addHeld(lines);
    LogScope::countHeldBack(dropped);
}

void TransactionService::writeLogEnds()
{
    const QList<std::function<void()>> ends = std::exchange(m_logEnds, {});
    for (const std::function<void()> &end : ends)
        end();
}

void TransactionService::handleTransactionListStatusRequest(HttpIncomingContext *context)
{
    handleTransactionStatusRequest(context);
}

void TransactionService::handleTransactionStatusRequest(HttpIncomingContext *context)
{
    // Empty or not a number lists every transaction.
    bool ok = false;
    int id = context->routeData(QStringLiteral("transactionId")).toInt(&ok, 10);
    if (!ok)
        id = 0;
    respondWithTransactions(context, id);
}

void TransactionService::respondWithTransactions(HttpIncomingContext *context, int id)
{
    QVariantList transactions;
    {
        // A snapshot under the lock; the reply, which waits for the server thread, goes out
        // after it is released.
        QMutexLocker locker(&m_mutex);
        for (const Entry &entry : qAsConst(m_entries)) {
            if (!entry.controller || !entry.controller->hasTransaction())
                continue;
            if (id == 0 || (entry.createdBy == TransactionRequest::Remote && entry.id == id))
                transactions.append(transactionToVariant(entry.controller->transaction()));
        }
    }
    if (transactions.isEmpty() && id >= 1) {
        const StatusResult missing =
            refusal(QStringLiteral("CTX_002"), {QString::number(id)}, context->request()->logSource());
        respondWithFailure(context, missing, QStringLiteral("errorsting"));
        return;
    }
    context->respondWithJson(
        QVariantMap{{QStringLiteral("success"), true}, {QStringLiteral("Transactions"), transactions}},
        QStringLiteral("200 OK"));
}
