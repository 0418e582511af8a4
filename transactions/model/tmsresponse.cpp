#include "transactions/model/tmsresponse.h"

#include "core/asyncjsonresponse.h"
#include "core/errorprovider.h"

#include <QtDebug>

namespace {

const char NotJsonWarning[] =
    "HttpResponse is not a json response, but will continue processing as though it is. Actual:";

QString source()
{
    return QStringLiteral("TMSResponse");
}

StatusResult conversionFailure()
{
    return ErrorProvider::Helper().Warning(QStringLiteral("CSV_008"), source());
}

// A reply of JSON null carries nothing to convert.
bool isJsonNull(const QVariant &value)
{
    return !value.isValid() || value.userType() == QMetaType::Nullptr;
}

} // namespace

TMSResponse::TMSResponse(ServiceRequest *request, QObject *parent) : ServiceResponse(request, parent) { }

TMSResponse::TMSResponse(ServiceResponse *webAnswer, ServiceRequest *request, QObject *parent)
    : ServiceResponse(request, parent), m_httpResponse(qobject_cast<HttpResultResponse *>(webAnswer))
{
    if (!m_httpResponse) {
        passOnUnhandledAnswer(webAnswer);
        return;
    }
    connect(m_httpResponse.data(), &ServiceResponse::finished, this, &TMSResponse::httpFinished);
    connect(m_httpResponse.data(), &ServiceResponse::progress, this, &TMSResponse::httpProgress);
}

void TMSResponse::passOnUnhandledAnswer(ServiceResponse *webAnswer)
{
    // The bus answers a request that no running service handles with an error of its own
    // ("CSV_006"); the caller learns it from this response, on the next turn of the event
    // loop like every other answer, after the handler has returned.
    const StatusResult failure = webAnswer && webAnswer->hasError() ? webAnswer->errorResult() : conversionFailure();
    qWarning() << "TMSResponse: the web call got no HTTP response, failing with" << failure.errorCode();
    finishWithError(failure, 0);
}

void TMSResponse::abort(const StatusResult &reason)
{
    // The HTTP response finishes with the reason at once, and this one passes it on.
    if (!isFinished() && m_httpResponse)
        m_httpResponse->abort(reason);
}

void TMSResponse::httpProgress(int value, int total)
{
    setProgress(value, total);
}

void TMSResponse::httpFinished()
{
    HttpResultResponse *http = m_httpResponse.data();
    // The reply is converted once: the result objects belong to the first conversion.
    if (!http || isFinished())
        return;
    QVariant value;
    const StatusResult failure = AsyncJsonResponse::readJson(http, NotJsonWarning, source(), &value);
    if (!failure.isNull()) {
        finishWithError(failure, -1);
        return;
    }
    if (isJsonNull(value)) {
        finishWithError(http->errorResult(), -1);
        return;
    }
    finishWithVariantResult(value);
    if (!isFinished())
        finishWithError(conversionFailure(), -1);
}
