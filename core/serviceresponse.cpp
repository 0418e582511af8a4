/*
 * Carries an answer, or a failure, to the listeners of finished(). finish() marks the response
 * finished at once and emits the signal either directly or later through a timer.
 * finishWithError() stores the result first, so that listeners can read it.
 */
#include "core/serviceresponse.h"

#include "core/errorprovider.h"
#include "core/zombiewatcher.h"

#include <QTimer>
#include <QtDebug>

ServiceResponse::ServiceResponse(ServiceRequest *request, QObject *parent) : QObject(parent), m_request(request)
{
    registerStatusResultMetaType();
    ZombieWatcher::watchObject(this);
}

ServiceResponse *ServiceResponse::forUnhandledRequest(ServiceRequest *request, QObject *parent)
{
    auto *response = new ServiceResponse(request, parent);
    const QString target = request ? request->serviceTarget() : QString();
    const QString action = request ? request->action() : QString();
    const StatusResult result =
        ErrorProvider::Helper().Warning(QStringLiteral("CSV_006"), QStringLiteral("ServiceResposne"), {target, action});
    // A delay of 0 rather than the default -1, since a direct signal would go out before the
    // caller holds the response.
    response->finishWithError(result, 0);
    return response;
}

bool ServiceResponse::hasError() const
{
    return !m_errorResult.isNull() && m_errorResult.isFailure();
}

void ServiceResponse::setProgress(int value, int total)
{
    m_progressValue = value;
    m_progressTotal = total;
    emit progress(value, total, this);
}

void ServiceResponse::abort(const StatusResult &) { }

void ServiceResponse::finish(int delay)
{
    if (m_isFinished)
        qWarning() << "ServiceResponse::finish: response already finished";
    m_isFinished = true;
    // The response is the timer's context object, so if it is deleted during the delay the signal
    // is not emitted.
    if (delay < 0)
        emit finished(this);
    else
        QTimer::singleShot(delay, this, &ServiceResponse::deferredFinish);
}

void ServiceResponse::finishWithError(const StatusResult &result, int delay)
{
    m_errorResult = result;
    finish(delay);
}

void ServiceResponse::deferredFinish()
{
    emit finished(this);
}
