#pragma once

#include "core/servicerequest.h"
#include "core/serviceresponse.h"

#include <QObject>
#include <QPointer>

// What a handler slot receives: the request being handled, and the place to put the response.
// The scope owns both once the handler has set a response, and deletes itself with them a
// while after the response finished (destroyDelay()), unless told not to.
class RequestSignalScope : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ServiceRequest *request READ request)
    Q_PROPERTY(ServiceResponse *response READ response WRITE setResponse)

public:
    // The request becomes a child of the scope.
    explicit RequestSignalScope(ServiceRequest *request, QObject *parent = nullptr);

    ServiceRequest *request() const { return m_request.data(); }
    ServiceResponse *response() const { return m_response.data(); }
    // Makes the response a child of the scope and follows its finished() signal. Returns
    // whether that connection was made.
    bool setResponse(ServiceResponse *response);

    bool autoDestroy() const { return m_autoDestroy; }
    void setAutoDestroy(bool autoDestroy) { m_autoDestroy = autoDestroy; }

    // How long a scope outlives its finished response (10000 ms); tests shorten it.
    static int destroyDelay();
    static void setDestroyDelay(int milliseconds);
    // A page can have the program make requests faster than the delay lets their scopes go: past
    // this many waiting on one thread, the one that finished first goes at once. Each holds its
    // request, response and network reply (some 14 KB for a call to the web service), and callers
    // keep nothing of them past the finished signal.
    static constexpr int MaximumWaitingScopes = 256;
    // Scopes of this thread waiting out their delay; tests count them.
    static int waitingScopes();

private slots:
    void responseFinished();

private:
    QPointer<ServiceRequest> m_request;
    QPointer<ServiceResponse> m_response;
    bool m_autoDestroy = true;
};
