/*
 * Plans local file loads and hands them out one step at a time. A start request creates a
 * transaction with a single copy step, the first-step request returns that step, and each
 * next-step request takes in the finished step's results and returns the step to run after it. The
 * plan is completed once the copy step has succeeded, since its results decide what follows. Two
 * tables, id to transaction and object to id, are filled together at start and cleared together
 * when a transaction is destroyed.
 */
#include "transactions/localtransactionmanagementservice.h"

#include "core/errorprovider.h"
#include "core/requestsignalscope.h"
#include "core/serviceresponse.h"
#include "transactions/model/firsttransactionsteprequest.h"
#include "transactions/model/keyvaluelist.h"
#include "transactions/model/nexttransactionstep.h"
#include "transactions/model/nexttransactionsteprequest.h"
#include "transactions/model/starttransactionrequest.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionresponse.h"
#include "transactions/model/transactionstepresponse.h"
#include "transactions/model/webuistatusrequest.h"
#include "transactions/model/webuistatusresponse.h"

#include <QtDebug>

namespace {

// Answers reach the caller from the event loop, after ServiceManager::request has returned, as
// the remote service's answers do.
const int AnswerDelayMs = 1;
// Five minutes, given to both kinds of wait step in the table below.
const int WaitStepTimeoutSeconds = 300;
const int WebUIStatus = 2;

// One row of the plan table. processCopyFileStep turns the row of the reported type into steps, so
// another type with the same sequence needs only a new row.
struct FileTypePlan
{
    const char *fileType;
    TransactionStep::StepTypeEnum loadStep;
    TransactionStep::StepTypeEnum waitStep; // None: no wait step
};

// Matched exactly, letter case counting, first row first.
const FileTypePlan FileTypePlans[] = {
    {"ApplicationUpdate", TransactionStep::LoadDeviceAppToTavrin, TransactionStep::None},
    {"Eboot", TransactionStep::LoadDeviceFlashUpdateToTavrin, TransactionStep::None},
    {"OperatingSystem", TransactionStep::LoadDeviceBootToTavrin, TransactionStep::None},
    {"SystemData", TransactionStep::LoadProCoursesToTavrin, TransactionStep::WaitForCourseLoadFinish},
    {"FavoriteCourses", TransactionStep::LoadProCoursesToTavrin, TransactionStep::WaitForCourseLoadFinish},
    {"MapPack", TransactionStep::LoadMapPackToTavrin, TransactionStep::WaitForMapPackUpdateFinish},
    {"MembershipData", TransactionStep::LoadMembershipInfo, TransactionStep::None},
    {"Reset", TransactionStep::LoadResetDataToTavrin, TransactionStep::None},
    {"SettingsData", TransactionStep::LoadMembershipInfo, TransactionStep::None},
    {"LanguagePack", TransactionStep::LoadLanguagePackToTavrin, TransactionStep::None},
};

} // namespace

LocalTransactionManagementService::LocalTransactionManagementService(QObject *parent)
    : TransactionManagementService(parent)
{
    setDefaultIdentifier();
}

// Starts the service itself; the overload that takes a scope answers a request to start a
// transaction.
StatusResult LocalTransactionManagementService::handleStart()
{
    registerManagementActions();
    return ErrorProvider::Helper().Success();
}

StatusResult LocalTransactionManagementService::handleStop()
{
    // The table and the id counters stay: ids are never handed out twice in a run.
    return ErrorProvider::Helper().Success();
}

// Creates the transaction and files it under a new id. The type is checked first, so a request for
// another type creates no object, uses up no id and gets no response here.
void LocalTransactionManagementService::handleStart(RequestSignalScope *scope)
{
    auto *request = qobject_cast<StartTransactionRequest *>(scope->request());
    const QString fileName = request->getStartParam(QStringLiteral("FileName"));
    if (request->transactionType() != Transaction::LocalFileLoad)
        return;
    Transaction *transaction = LoadFileTransaction(fileName);
    transaction->setCreatedBy(TransactionRequest::Local);
    transaction->setTransactionType(request->transactionType());
    // Counted up before use, so the first id is 1 and a request left at its default of 0 finds no
    // transaction. The inserts below read the id back, so it must be set before them.
    transaction->setTransactionID(++m_lastTransactionId);
    m_transactions.insert(transaction->TransactionID(), transaction);
    m_idsByObject.insert(transaction, transaction->TransactionID());
    // Without this connection the tables would keep a dangling pointer once the transaction is
    // deleted.
    connect(transaction, &QObject::destroyed, this, &LocalTransactionManagementService::onTransactionDestroyed);

    auto *response = new TransactionResponse(request, this);
    scope->setResponse(response);
    response->setResult(transaction, AnswerDelayMs);
}

// Hands out the first step without changing its status or the plan. An unknown id or a transaction
// without steps leaves the scope without a response.
void LocalTransactionManagementService::handleFirstStep(RequestSignalScope *scope)
{
    auto *request = qobject_cast<FirstTransactionStepRequest *>(scope->request());
    Transaction *transaction = m_transactions.value(request->transactionId());
    if (!transaction || transaction->steps().isEmpty())
        return;
    auto *next = new NextTransactionStep(this);
    next->setNextStepCount(1);
    next->setNextSteps({transaction->steps().first()});

    auto *response = new TransactionStepResponse(request, this);
    scope->setResponse(response);
    response->setResult(next, AnswerDelayMs);
}

// Takes in the current step's outcome and picks the one step to run next. After a failure the rest
// of the plan is skipped: if the first load of a run has steps 1 to 5 and step 3 fails, a new Stop
// step 6 is appended and returned, while 4 and 5 stay planned.
void LocalTransactionManagementService::handleNextStep(RequestSignalScope *scope)
{
    auto *request = qobject_cast<NextTransactionStepRequest *>(scope->request());
    Transaction *transaction = m_transactions.value(request->transactionId());
    if (!transaction)
        return;
    TransactionStep *current = transaction->getStepById(request->currentStepId());
    if (!current) {
        // Nothing to read results from or to plan after: answered like an unknown transaction.
        qWarning() << "LocalTransactionManagementService: transaction" << request->transactionId() << "has no step"
                   << request->currentStepId();
        return;
    }
    const QVariantList results = current->StepResults();
    TransactionStep *next = nullptr;
    // Compared exactly, letter case included: any other status, even an empty one, takes the
    // success branch.
    if (request->currentStepFinalStatus() == QLatin1String("Failed")) {
        QStringList codes;
        for (int i = 0; i < results.size(); ++i) {
            // A prefix match, so "errorCode0" and "errorCode1" are both collected, in result
            // order. A failure without such a key ends in a Stop step that carries no codes.
            if (KeyValueList::keyAt(results, i).startsWith(QLatin1String("errorCode")))
                codes.append(KeyValueList::valueAt(results, i).toString());
        }
        next = addStopStep(transaction, codes);
    } else {
        // The results become text parameters of the step, because processCopyFileStep reads the
        // ESN, file type and file name through getStepParameter. This must therefore run before
        // it.
        for (int i = 0; i < results.size(); ++i)
            current->addStepParameter(KeyValueList::keyAt(results, i), KeyValueList::valueAt(results, i).toString());
        if (current->StepType() == TransactionStep::LocalFileCopy)
            processCopyFileStep(transaction, current);
        // Searched only after the copy step was processed: until then no step follows the copy
        // step, and the load would end at once in the Stop step added below.
        next = transaction->getFirstStepAfterId(current->StepID());
        if (!next)
            next = addStopStep(transaction, {});
    }
    // A Stop step handed out is where the transaction ends: done once reached. One that stays
    // planned (a later step failed and ended the plan early) must not read as the end.
    next->setStepStatus(next->StepType() == TransactionStep::Stop ? TransactionStep::Complete
                                                                  : TransactionStep::Processing);

    auto *answer = new NextTransactionStep(this);
    answer->setNextStepCount(1);
    answer->setNextSteps({next});
    answer->setFinishedStep(current);
    auto *response = new TransactionStepResponse(request, this);
    scope->setResponse(response);
    response->setResult(answer, AnswerDelayMs);
}

// Looks up neither transaction nor step, so a report with unknown ids is answered the same way.
void LocalTransactionManagementService::handleSetStepStatus(RequestSignalScope *scope)
{
    // The script keeps the step's status; there is nothing to record here.
    auto *response = new ServiceResponse(scope->request(), this);
    scope->setResponse(response);
    response->finish(AnswerDelayMs);
}

void LocalTransactionManagementService::handleGetWebUIStatus(RequestSignalScope *scope)
{
    auto *response = new WebUIStatusResponse(scope->request(), this);
    scope->setResponse(response);
    response->setResult(WebUIStatus, AnswerDelayMs);
}

// Removes a transaction from both tables during its destruction. When QObject emits destroyed, the
// Transaction part is already gone, so the pointer may only be compared or used as a key.
void LocalTransactionManagementService::onTransactionDestroyed()
{
    QObject *object = sender();
    const auto found = m_idsByObject.constFind(object);
    if (found == m_idsByObject.constEnd())
        return;
    if (m_transactions.value(found.value()) == object)
        m_transactions.remove(found.value());
    m_idsByObject.erase(found);
}

// Makes a step with the next id, the first being 1, and leaves it outside any transaction: callers
// set its parameters and then add it.
TransactionStep *LocalTransactionManagementService::createStep(TransactionStep::StepTypeEnum type,
                                                               TransactionStep::StepStatusType status)
{
    auto *step = new TransactionStep(this);
    step->setStepID(++m_lastStepId);
    step->setStepType(type);
    step->setStepStatus(status);
    return step;
}

TransactionStep *LocalTransactionManagementService::addCopyStep(Transaction *transaction, const QString &fileName)
{
    TransactionStep *step = createStep(TransactionStep::LocalFileCopy, TransactionStep::Planned);
    // The name given at start is kept under "CopyFile", apart from the "FileName" that the results
    // bring later, so a lookup cannot mix them up.
    step->addStepParameter(QStringLiteral("CopyFile"), fileName);
    transaction->addStep(step);
    return step;
}

TransactionStep *LocalTransactionManagementService::addQuickCheckStep(Transaction *transaction, const QString &esn)
{
    TransactionStep *step = createStep(TransactionStep::QuickCheck, TransactionStep::Planned);
    step->addStepParameter(QStringLiteral("ActiveESN"), esn);
    transaction->addStep(step);
    return step;
}

TransactionStep *LocalTransactionManagementService::addLoadStep(Transaction *transaction,
                                                                TransactionStep::StepTypeEnum type, const QString &esn,
                                                                const QString &fileName)
{
    TransactionStep *step = createStep(type, TransactionStep::Planned);
    step->addStepParameter(QStringLiteral("ActiveESN"), esn);
    step->addStepParameter(QStringLiteral("FileName"), fileName);
    // A text, as the load scripts read it.
    step->addStepParameter(QStringLiteral("DataTransferDelay"), QStringLiteral("0"));
    transaction->addStep(step);
    return step;
}

TransactionStep *LocalTransactionManagementService::addWaitStep(Transaction *transaction,
                                                                TransactionStep::StepTypeEnum type, const QString &esn,
                                                                int timeoutSeconds)
{
    TransactionStep *step = createStep(type, TransactionStep::Planned);
    step->addStepParameter(QStringLiteral("ActiveESN"), esn);
    // The key is spelled as the wait scripts read it.
    step->addStepParameter(QStringLiteral("TimeoutDurationSecounds"), timeoutSeconds);
    transaction->addStep(step);
    return step;
}

TransactionStep *LocalTransactionManagementService::addStopStep(Transaction *transaction, const QStringList &codes)
{
    // Planned like every other step until it is handed out.
    TransactionStep *step = createStep(TransactionStep::Stop, TransactionStep::Planned);
    // Numbered from 0: two codes become "FailureCode0" and "FailureCode1", and an empty list adds
    // no parameter.
    for (int i = 0; i < codes.size(); ++i)
        step->addStepParameter(QStringLiteral("FailureCode%1").arg(i), codes.at(i));
    transaction->addStep(step);
    return step;
}

Transaction *LocalTransactionManagementService::LoadFileTransaction(const QString &fileName)
{
    auto *transaction = new Transaction(this);
    addCopyStep(transaction, fileName);
    return transaction;
}

// Every path ends by adding a Stop step, so the caller finds a step after the copy step. "MapPack"
// gives QuickCheck, LoadMapPackToTavrin, WaitForMapPackUpdateFinish with 300 seconds, then Stop;
// "Eboot" gives QuickCheck, LoadDeviceFlashUpdateToTavrin, then Stop.
void LocalTransactionManagementService::processCopyFileStep(Transaction *transaction, TransactionStep *copyStep)
{
    const QString esn = copyStep->getStepParameter(QStringLiteral("ActiveESN")).toString();
    const QString fileType = copyStep->getStepParameter(QStringLiteral("FileType")).toString();
    const QString fileName = copyStep->getStepParameter(QStringLiteral("FileName")).toString();
    // Checked before the file name, so when both are missing only "NoESNWarning" is reported.
    if (esn.isEmpty()) {
        addStopStep(transaction, {QStringLiteral("NoESNWarning")});
        return;
    }
    if (fileName.isEmpty()) {
        addStopStep(transaction, {QStringLiteral("NoFileNameWarning")});
        return;
    }
    for (const FileTypePlan &plan : FileTypePlans) {
        if (fileType != QLatin1String(plan.fileType))
            continue;
        addQuickCheckStep(transaction, esn);
        addLoadStep(transaction, plan.loadStep, esn, fileName);
        if (plan.waitStep != TransactionStep::None)
            addWaitStep(transaction, plan.waitStep, esn, WaitStepTimeoutSeconds);
        addStopStep(transaction, {});
        return;
    }
    // Reached when no row matches, which includes a missing type and a different letter case such
    // as "eboot".
    addStopStep(transaction, {QStringLiteral("InvalidFileType")});
}
