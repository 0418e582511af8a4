#include "core/requestsignalscope.h"

#include "core/zombiewatcher.h"

#include <QTimer>

namespace {
const int DefaultDestroyDelayMs = 10000;
int g_destroyDelayMs = DefaultDestroyDelayMs;
} // namespace

RequestSignalScope::RequestSignalScope(ServiceRequest *request, QObject *parent) : QObject(parent), m_request(request)
{
    ZombieWatcher::watchObject(this);
    if (request)
        request->setParent(this);
}

bool RequestSignalScope::setResponse(ServiceResponse *response)
{
    m_response = response;
    if (!response)
        return false;
    response->setParent(this);
    const bool connected = static_cast<bool>(connect(response, &ServiceResponse::finished, this,
                                                     &RequestSignalScope::responseFinished, Qt::UniqueConnection));
    // A handler that finished its response at once, before handing it over, sends no further
    // finished() signal: count it as finished now so the scope does not live for ever.
    if (response->isFinished())
        responseFinished();
    return connected;
}

int RequestSignalScope::destroyDelay()
{
    return g_destroyDelayMs;
}

void RequestSignalScope::setDestroyDelay(int milliseconds)
{
    g_destroyDelayMs = milliseconds;
}

void RequestSignalScope::responseFinished()
{
    if (m_autoDestroy)
        QTimer::singleShot(g_destroyDelayMs, this, &QObject::deleteLater);
}
