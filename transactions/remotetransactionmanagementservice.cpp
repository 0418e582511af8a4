/*
 * Translates transaction management requests into form posts to one web page. A handler casts the
 * scope's request to its own class, gathers the values under the form's field names, has post()
 * send them and sets a response built around the answer on the scope. The URL is the same for each
 * operation, so the "action" field is what tells them apart. Lists travel as JSON text inside a
 * single field.
 */
#include "transactions/remotetransactionmanagementservice.h"

#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/jsonhelper.h"
#include "core/requestsignalscope.h"
#include "core/servicemanager.h"
#include "transactions/model/aborttransactionrequest.h"
#include "transactions/model/aborttransactionresponse.h"
#include "transactions/model/firsttransactionsteprequest.h"
#include "transactions/model/nexttransactionsteprequest.h"
#include "transactions/model/reportstepstatusrequest.h"
#include "transactions/model/starttransactionrequest.h"
#include "transactions/model/transactionresponse.h"
#include "transactions/model/transactionstepresponse.h"
#include "transactions/model/webuistatusrequest.h"
#include "transactions/model/webuistatusresponse.h"
#include "web/client/httppostrequest.h"

namespace {

// endpoint() puts nothing between the base URL and this path, hence the leading slash.
const char TransactionManagementPage[] = "/comm/services/TransactionManagementService.aspx";

// Packs a list into one form field; the serialised bytes are decoded as UTF-8, so characters
// beyond ASCII survive.
QString jsonText(const QVariantList &list)
{
    return QString::fromUtf8(JsonHelper::serialize(QVariant(list)));
}

} // namespace

RemoteTransactionManagementService::RemoteTransactionManagementService(QObject *parent)
    : TransactionManagementService(parent)
{
    setDefaultIdentifier();
}

QUrl RemoteTransactionManagementService::endpoint()
{
    return QUrl(FerrowSettings::Instance()->webServiceBaseUrl() + QLatin1String(TransactionManagementPage));
}

// Starts the service itself; the overload taking a RequestSignalScope answers a request to start a
// transaction.
StatusResult RemoteTransactionManagementService::handleStart()
{
    registerManagementActions();
    registerRequestHelper(QStringLiteral("abortTransaction"), QStringLiteral("AbortTransactionRequest"));
    return ErrorProvider::Helper().Success();
}

// Has nothing to release, and leaves posts already sent alone.
StatusResult RemoteTransactionManagementService::handleStop()
{
    return ErrorProvider::Helper().Success();
}

ServiceResponse *RemoteTransactionManagementService::post(const QVariantMap &fields)
{
    // Made without a parent on purpose: the check after the request takes a missing parent to mean
    // that nobody took the post over.
    auto *post = new HttpPostRequest;
    post->setUrl(endpoint());
    post->setParams(fields);
    ServiceResponse *answer = serviceManager()->request(post);
    // A request the bus could not hand to the HTTP client is left to its sender; it goes with
    // the bus's answer.
    if (!post->parent())
        post->setParent(answer);
    return answer;
}

void RemoteTransactionManagementService::handleStart(RequestSignalScope *scope)
{
    auto *request = qobject_cast<StartTransactionRequest *>(scope->request());
    // The transaction type goes out as its number, not as the enumerator's name.
    QVariantMap fields{{QStringLiteral("action"), QStringLiteral("StartTransaction")},
                       {QStringLiteral("startParams"), jsonText(request->startParams())},
                       {QStringLiteral("transactionToSetup"), int(request->transactionType())}};
    // Left out rather than sent empty, so a request without an ESN posts three fields instead of
    // four.
    if (!request->targettedEsn().isEmpty())
        fields.insert(QStringLiteral("esn"), request->targettedEsn());
    // The service is the response's parent, so a response nobody deletes or reparents goes with
    // the service.
    scope->setResponse(new TransactionResponse(post(fields), request, this));
}

// The form's action is "getFirstStep", though the bus knows the request as "firstStep"; renaming
// one must not change the other.
void RemoteTransactionManagementService::handleFirstStep(RequestSignalScope *scope)
{
    auto *request = qobject_cast<FirstTransactionStepRequest *>(scope->request());
    const QVariantMap fields{{QStringLiteral("action"), QStringLiteral("getFirstStep")},
                             {QStringLiteral("startupParams"), jsonText(request->startupParams())},
                             {QStringLiteral("transactionID"), request->transactionId()}};
    scope->setResponse(new TransactionStepResponse(post(fields), request, this));
}

// Reports the end of the current step and asks for what follows in a single post: final status,
// step id and results go along. The reply is read by the same class as the first step's, so its
// bound on the number of steps holds here too.
void RemoteTransactionManagementService::handleNextStep(RequestSignalScope *scope)
{
    auto *request = qobject_cast<NextTransactionStepRequest *>(scope->request());
    const QVariantMap fields{{QStringLiteral("action"), QStringLiteral("getNextStep")},
                             {QStringLiteral("currentStepFinalStatus"), request->currentStepFinalStatus()},
                             {QStringLiteral("currentStepID"), request->currentStepId()},
                             {QStringLiteral("stepResults"), jsonText(request->stepResults())},
                             {QStringLiteral("transactionID"), request->transactionId()}};
    scope->setResponse(new TransactionStepResponse(post(fields), request, this));
}

// The step's id is the field "stepId" here but "currentStepID" in the next-step form, so the field
// lists can't be shared as they stand.
void RemoteTransactionManagementService::handleSetStepStatus(RequestSignalScope *scope)
{
    auto *request = qobject_cast<ReportStepStatusRequest *>(scope->request());
    const QVariantMap fields{{QStringLiteral("action"), QStringLiteral("setStepStatus")},
                             {QStringLiteral("currentStatus"), request->currentStatus()},
                             {QStringLiteral("progressPercentage"), request->progressPercentage()},
                             {QStringLiteral("stepId"), request->stepId()},
                             {QStringLiteral("transactionID"), request->transactionId()}};
    // The reply is read as one int, so a text that is no number ends as 0.
    scope->setResponse(new WebUIStatusResponse(post(fields), request, this));
}

void RemoteTransactionManagementService::handleGetWebUIStatus(RequestSignalScope *scope)
{
    auto *request = qobject_cast<WebUIStatusRequest *>(scope->request());
    const QVariantMap fields{{QStringLiteral("action"), QStringLiteral("getWebUIStatus")},
                             {QStringLiteral("transactionID"), request->transactionId()}};
    scope->setResponse(new WebUIStatusResponse(post(fields), request, this));
}

// Reason and source are fields of their own; only the abort parameters, being a list, are turned
// into JSON.
void RemoteTransactionManagementService::handleAbortTransaction(RequestSignalScope *scope)
{
    auto *request = qobject_cast<AbortTransactionRequest *>(scope->request());
    const QVariantMap fields{{QStringLiteral("abortParams"), jsonText(request->abortParams())},
                             {QStringLiteral("action"), QStringLiteral("abortTransaction")},
                             {QStringLiteral("reason"), request->reason()},
                             {QStringLiteral("source"), request->source()},
                             {QStringLiteral("transactionID"), request->transactionId()}};
    scope->setResponse(new AbortTransactionResponse(post(fields), request, this));
}
