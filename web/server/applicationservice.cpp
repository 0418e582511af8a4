/*
 * Offers two HTTP routes, one listing the known devices as JSON and one that quits the program.
 * handleStart() registers both, and requests arrive at the two handler slots, which answer through
 * the given context.
 */
#include "web/server/applicationservice.h"

#include "core/errorprovider.h"
#include "core/jsonhelper.h"
#include "web/server/httpincomingcontext.h"
#include "web/server/httproutingrequest.h"

#include <QCoreApplication>
#include <QVariantList>
#include <QVariantMap>
#include <QtDebug>

ApplicationService::ApplicationService(QObject *parent)
    : Service(parent), m_quitAction([] { QCoreApplication::quit(); })
{
    setIdentifier(QStringLiteral("ApplicationService"));
}

StatusResult ApplicationService::handleStart()
{
    // The names select the slots: "ApplicationShutdown" leads to handleApplicationShutdownRequest.
    // Renaming a slot without its name here breaks the route.
    HttpRoutingRequest::executeForService(this, QStringLiteral("ApplicationShutdown"),
                                          QStringLiteral("application/quit"));
    HttpRoutingRequest::executeForService(this, QStringLiteral("DeviceList"), QStringLiteral("device/list"));
    return ErrorProvider::Helper().Success();
}

StatusResult ApplicationService::handleStop()
{
    // The routes were registered with stopped() as their destroy signal, so nothing is undone
    // here.
    return ErrorProvider::Helper().Success();
}

void ApplicationService::handleDeviceListRequest(HttpIncomingContext *context)
{
    QVariantList devices;
    // Without a source the answer is still "200 OK", with an empty list.
    if (m_deviceListSource) {
        const QList<QObject *> known = m_deviceListSource();
        for (const QObject *device : known)
            devices.append(JsonHelper::qobject2qvariant(device, {QStringLiteral("fileSet")}));
    }
    context->respondWithJson(devices, QStringLiteral("200 OK"));
}

void ApplicationService::handleApplicationShutdownRequest(HttpIncomingContext *context)
{
    // Connected before the reply goes out: the reply may finish before this slot returns.
    // Queued, so the program quits from its event loop once the page has its answer.
    const QuitAction quit = m_quitAction;
    // The lambda holds its own copy of the action. As the service is the connection's receiver,
    // destroying it before the queued call runs cancels the quit.
    connect(
        context, &HttpIncomingContext::responseFinished, this, [quit] { quit(); }, Qt::QueuedConnection);
    qDebug() << "ApplicationService: shutting down on request";
    context->respondWithJson(
        QVariantMap{{QStringLiteral("success"), true}, {QStringLiteral("message"), QStringLiteral("Shutting down")}},
        QStringLiteral("200 OK"));
}
