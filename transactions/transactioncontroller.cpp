#include "transactions/transactioncontroller.h"

#include "core/errorprovider.h"
#include "core/logscope.h"
#include "core/serviceresponse.h"
#include "core/zombiewatcher.h"
#include "scripting/scriptengine.h"
#include "scripting/scripttype.h"
#include "transactions/model/transaction.h"

#include <QCoreApplication>
#include <QScriptEngine>
#include <QtDebug>

#include <algorithm>
#include <utility>

const char *const TransactionController::ScriptTypeName = "TransactionController";

const char *const TransactionController::ClosedReason = "ControllerClosed";

TransactionController::TransactionController(Transaction *transaction, ScriptEngine *engine, QObject *parent)
    : ScriptProxy(parent), m_transaction(transaction)
{
    ZombieWatcher::watchObject(this);
    connect(this, &TransactionController::finished, this, &TransactionController::abortHeldResponses);
    // The program is torn down after its event loop, services and bus first: a script still
    // running then would answer the aborts of its requests by reaching services already gone.
    // It ends at quit instead, while everything it may call is whole.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &TransactionController::endScript);
    QScriptValue wrapped;
    if (transaction) {
        transaction->setParent(this);
        connect(transaction, &QObject::destroyed, this, &TransactionController::transactionDestroyed);
    }
    ScriptType *type = engine ? engine->typeByName(QString::fromLatin1(ScriptTypeName)) : nullptr;
    assignType(type);
    if (!type)
        return;
    if (QScriptEngine *scriptEngine = this->engine())
        wrapped = transaction ? scriptEngine->newQObject(transaction, QScriptEngine::QtOwnership)
                              : QScriptValue(QScriptValue::NullValue);
    construct(QList<QScriptValue>{wrapped});
}

TransactionController::~TransactionController()
{
    // The script's part ends first, while the controller is whole: a script that still runs is
    // told by its own abort, and whatever it does in answer (its Stop step, its finished signal, a
    // request it ties) lands before anything here is taken down. Only then go the requests it
    // still waits for, whose aborts the ended script no longer answers.
    endScript();
    abortHeldResponses();
}

void TransactionController::endScript()
{
    if (!hasScriptObject() || !isActive())
        return;
    const QString id = QString::number(m_transaction->TransactionID());
    qWarning().noquote() << "TransactionController: ending transaction" << id << "while it runs";
    abort(QString::fromLatin1(ClosedReason),
          ErrorProvider::Helper().Warning(QStringLiteral("CTX_012"), QStringLiteral("TransactionController"), {id}));
}

QStringList TransactionController::expectedScriptMethods() const
{
    return {QStringLiteral("start"), QStringLiteral("abort"), QStringLiteral("isActive"),
            QStringLiteral("needsObserver"), QStringLiteral("setNeedsObserver")};
}

bool TransactionController::hasScriptObject() const
{
    return isConstructed() && scriptObject().isObject() && !scriptObject().isError();
}

bool TransactionController::scriptIsActive()
{
    return call(QStringLiteral("isActive")).toBool();
}

bool TransactionController::isActive()
{
    if (!m_transaction)
        return false;
    return scriptIsActive();
}

bool TransactionController::needsObserver() const
{
    return value(QStringLiteral("needsObserver")).toBool();
}

void TransactionController::setNeedsObserver(bool needsObserver)
{
    QScriptEngine *scriptEngine = engine();
    call(QStringLiteral("setNeedsObserver"), scriptEngine ? QScriptValue(scriptEngine, needsObserver) : QScriptValue());
}

TransactionStep *TransactionController::addStopStep(const QStringList &codes)
{
    if (!m_transaction)
        return nullptr;
    int lastId = 0;
    for (const TransactionStep *step : m_transaction->steps())
        lastId = qMax(lastId, step ? step->StepID() : 0);
    auto *step = new TransactionStep(m_transaction.data());
    step->setStepID(lastId + 1);
    step->setStepType(TransactionStep::Stop);
    step->setStepStatus(TransactionStep::Complete);
    for (int i = 0; i < codes.size(); ++i)
        step->addStepParameter(QStringLiteral("FailureCode%1").arg(i), codes.at(i));
    m_transaction->setCurrentStep(step);
    return step;
}

void TransactionController::holdResponse(QObject *object)
{
    auto *response = qobject_cast<ServiceResponse *>(object);
    if (!response || response->isFinished())
        return;
    // Those that ended go, so that a long transaction's list stays short.
    m_heldResponses.erase(
        std::remove_if(m_heldResponses.begin(), m_heldResponses.end(),
                       [](const QPointer<ServiceResponse> &held) { return !held || held->isFinished(); }),
        m_heldResponses.end());
    m_heldResponses.append(response);
}

void TransactionController::abortHeldResponses()
{
    const QList<QPointer<ServiceResponse>> held = std::exchange(m_heldResponses, {});
    const QString id = m_transaction ? QString::number(m_transaction->TransactionID()) : QString();
    for (const QPointer<ServiceResponse> &response : held) {
        // An abort before may have finished or deleted the next one.
        if (!response || response->isFinished())
            continue;
        const QString action = response->request() ? response->request()->action() : QString();
        qWarning().noquote() << "TransactionController: transaction" << id << "ended; aborting its request" << action;
        response->abort(ErrorProvider::Helper().Warning(QStringLiteral("CTX_011"),
                                                        QStringLiteral("TransactionController"), {action, id}));
    }
}

void TransactionController::start()
{
    const LogScope scope(m_logBuffer);
    call(QStringLiteral("start"));
}

void TransactionController::abort(const QString &reason, const StatusResult &result)
{
    QScriptEngine *scriptEngine = engine();
    QList<QScriptValue> arguments{QScriptValue(), QScriptValue()};
    if (scriptEngine) {
        // Through the engine's converters, so the result reaches the script as the bindings
        // publish "StatusResult".
        arguments[0] = QScriptValue(scriptEngine, reason);
        arguments[1] = scriptEngine->toScriptValue(result);
    }
    const LogScope scope(m_logBuffer);
    call(QStringLiteral("abort"), arguments);
}

void TransactionController::abort(const QString &reason)
{
    abort(reason, StatusResult());
}

void TransactionController::transactionDestroyed()
{
    qWarning().nospace() << "TransactionController: transaction was destroyed with controller isActive: "
                         << (scriptIsActive() ? "true" : "false");
}
