#include "core/requestsignalscope.h"

#include "core/zombiewatcher.h"

#include <QTimer>

#include <algorithm>
#include <deque>

namespace {
const int DefaultDestroyDelayMs = 10000;
int g_destroyDelayMs = DefaultDestroyDelayMs;
// The scopes waiting out their delay, in the order their responses finished; null once gone.
thread_local std::deque<QPointer<RequestSignalScope>> t_waiting;

void dropGoneFromFront()
{
    while (!t_waiting.empty() && !t_waiting.front())
        t_waiting.pop_front();
}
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

int RequestSignalScope::waitingScopes()
{
    dropGoneFromFront();
    return int(std::count_if(t_waiting.cbegin(), t_waiting.cend(),
                             [](const QPointer<RequestSignalScope> &scope) { return !scope.isNull(); }));
}

void RequestSignalScope::responseFinished()
{
    if (!m_autoDestroy)
        return;
    QTimer::singleShot(g_destroyDelayMs, this, &QObject::deleteLater);
    // Those gone before their turn count until they reach the front, so the list never holds
    // more than the bound.
    dropGoneFromFront();
    t_waiting.emplace_back(this);
    while (t_waiting.size() > size_t(MaximumWaitingScopes)) {
        if (RequestSignalScope *oldest = t_waiting.front())
            oldest->deleteLater();
        t_waiting.pop_front();
        dropGoneFromFront();
    }
}
