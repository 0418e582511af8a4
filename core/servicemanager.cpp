/*
 * Routes requests to the handlers of services, and messages to subscribers. init() builds services
 * from the installed factories and passes them to registerService(), after which request() finds
 * them in m_services. A request without an answer gets a failing response, filed under a fresh id
 * in m_responses with its time in m_lastActivity; the two tables gain and lose ids together. A
 * timer sweeps them for finished responses idle too long. Messages take a separate path:
 * observeMessage() adds a router to m_routers, and send() goes through these.
 */
#include "core/servicemanager.h"

#include "core/requestsignalemitter.h"
#include "core/service.h"
#include "core/servicerequest.h"
#include "core/serviceresponse.h"

#include <QPointer>
#include <QTimer>
#include <QtDebug>

#include <utility>

namespace {

const int DefaultResponseTimeoutSeconds = 30;
// Milliseconds, while the timeout above is in seconds; with both at 30 seconds a finished response
// is deleted about 31 to 61 seconds after its last activity.
const int DefaultCleanupIntervalMs = 30 * 1000;

} // namespace

ServiceManager::ServiceManager(QObject *parent) : QObject(parent), m_responseTimeout(DefaultResponseTimeoutSeconds)
{
    // The bus's objects travel through queued connections and script calls by these names.
    qRegisterMetaType<ServiceRequest *>("ServiceRequest*");
    qRegisterMetaType<ServiceResponse *>("ServiceResponse*");
    qRegisterMetaType<QList<ServiceResponse *>>("QList<ServiceResponse*>");
    qRegisterMetaType<Message *>("Message*");
    m_cleanupTimer = new QTimer(this);
    connect(m_cleanupTimer, &QTimer::timeout, this, qOverload<>(&ServiceManager::cleanupOldResponses));
    m_cleanupTimer->start(DefaultCleanupIntervalMs);
}

ServiceManager::~ServiceManager() = default;

QStringList ServiceManager::serviceOrder()
{
    return {QStringLiteral("HttpService"),
            QStringLiteral("LocalTransactionManagementService"),
            QStringLiteral("RemoteTransactionManagementService"),
            QStringLiteral("TransactionService"),
            QStringLiteral("UrlSchemeService"),
            QStringLiteral("DiscoveryService"),
            QStringLiteral("LoggingService"),
            QStringLiteral("ApplicationService")};
}

void ServiceManager::setServiceFactory(const QString &identifier, const ServiceFactory &factory)
{
    auto &factories = m_serviceFactories;
    // A list rather than a hash keeps the order of installation, which init() follows for
    // identifiers outside serviceOrder(); replacing a factory keeps its place.
    for (int i = 0; i < factories.size(); ++i) {
        if (factories.at(i).first == identifier) {
            if (factory)
                factories[i].second = factory;
            else
                factories.removeAt(i);
            return;
        }
    }
    if (factory)
        factories.append(qMakePair(identifier, factory));
}

void ServiceManager::clearServiceFactories()
{
    m_serviceFactories.clear();
}

void ServiceManager::setScriptMessageHelperFactory(const ScriptMessageHelperFactory &factory)
{
    m_scriptMessageHelperFactory = factory;
}

void ServiceManager::init()
{
    if (m_initialised) {
        qWarning() << "ServiceManager: init called again; the services already exist";
        return;
    }
    // Set before any factory runs, so a factory that calls init() gets the warning instead of a
    // second set of services.
    m_initialised = true;

    QStringList order = serviceOrder();
    // A copy, so a factory may install or remove factories without disturbing the loops; such
    // changes do not affect this run.
    const auto factories = m_serviceFactories;
    for (const auto &entry : factories) {
        if (!order.contains(entry.first))
            order.append(entry.first);
    }
    for (const QString &identifier : std::as_const(order)) {
        ServiceFactory factory;
        for (const auto &entry : factories) {
            if (entry.first == identifier)
                factory = entry.second;
        }
        if (!factory) {
            qDebug() << "ServiceManager: no service is built for" << identifier;
            continue;
        }
        Service *service = factory(this);
        if (!service) {
            qWarning() << "ServiceManager: the factory built no service for" << identifier;
            continue;
        }
        // The service is filed under its own identifier(), not the name its factory was installed
        // under, so requests must target the former.
        registerService(service);
    }
}

void ServiceManager::registerService(Service *service)
{
    if (!service)
        return;
    m_services.insert(service->identifier(), service);
    if (service->isEnabled())
        service->start();
    qDebug() << "ServiceManager: started" << service->identifier();
}

ServiceResponse *ServiceManager::request(ServiceRequest *request)
{
    Service *service = request ? m_services.value(request->serviceTarget()) : nullptr;
    if (service && service->isRunning()) {
        const QList<RequestSignalEmitter *> emitters = service->requestHelpers();
        for (RequestSignalEmitter *emitter : emitters) {
            if (!emitter->canHandle(request))
                continue;
            // A null result means this handler gave no answer, so the next matching emitter is
            // tried. An answer returned here is not entered in m_responses.
            if (ServiceResponse *response = emitter->handle(request))
                return response;
        }
    }
    // The manager keeps the answer, as its child, until the sweep finds it idle.
    ServiceResponse *response = ServiceResponse::forUnhandledRequest(request, this);
    // Registered while its finished() is still pending on the event loop, so responseFinished()
    // sees that signal and restarts the idle time.
    registerResponse(response);
    return response;
}

void ServiceManager::registerResponse(ServiceResponse *response)
{
    if (!response)
        return;
    connect(response, &QObject::destroyed, this, &ServiceManager::responseDestroyed);
    connect(response, &ServiceResponse::finished, this, &ServiceManager::responseFinished);
    const QUuid id = QUuid::createUuid();
    m_responses.insert(id, response);
    m_lastActivity.insert(id, QDateTime::currentDateTime());
}

void ServiceManager::unregisterResponse(ServiceResponse *response)
{
    // key() searches by value and gives a null id when the response is unknown; createUuid() makes
    // no null ids, so the test is unambiguous.
    const QUuid id = m_responses.key(response);
    if (id.isNull()) {
        qWarning() << "ServiceManager: could not lookup id for response to unregister";
        return;
    }
    // Without disconnecting, the response's later finish or destruction would reach slots that no
    // longer find its id and would log warnings.
    disconnect(response, &QObject::destroyed, this, &ServiceManager::responseDestroyed);
    disconnect(response, &ServiceResponse::finished, this, &ServiceManager::responseFinished);
    m_responses.remove(id);
    m_lastActivity.remove(id);
}

QDateTime ServiceManager::responseLastActivity(ServiceResponse *response) const
{
    const QUuid id = m_responses.key(response);
    return id.isNull() ? QDateTime() : m_lastActivity.value(id);
}

int ServiceManager::cleanupInterval() const
{
    return m_cleanupTimer->interval();
}

void ServiceManager::setCleanupInterval(int milliseconds)
{
    m_cleanupTimer->start(milliseconds);
}

void ServiceManager::responseFinished(ServiceResponse *response)
{
    const QUuid id = m_responses.key(response);
    if (id.isNull()) {
        qWarning() << "ServiceManager: could not lookup id for response to bump its time";
        return;
    }
    // Idle time counts from finishing rather than from registration, so a slow response is not
    // swept as soon as it finishes.
    m_lastActivity.insert(id, QDateTime::currentDateTime());
}

void ServiceManager::responseDestroyed(QObject *object)
{
    QUuid id;
    for (auto it = m_responses.constBegin(); it != m_responses.constEnd(); ++it) {
        // By the time destroyed() is emitted the ServiceResponse part is gone, so the object is
        // compared by address and not used otherwise.
        if (static_cast<QObject *>(it.value()) == object) {
            id = it.key();
            break;
        }
    }
    if (id.isNull()) {
        qWarning() << "ServiceManager: could not lookup id for response after being destroyed";
        return;
    }
    m_responses.remove(id);
    m_lastActivity.remove(id);
}

void ServiceManager::cleanupOldResponses()
{
    cleanupOldResponses(QDateTime::currentDateTime());
}

void ServiceManager::cleanupOldResponses(const QDateTime &now)
{
    const QList<QUuid> ids = m_responses.keys();
    for (const QUuid &id : ids) {
        ServiceResponse *response = m_responses.value(id);
        if (!response || !response->isFinished())
            continue;
        const qint64 idleSeconds = m_lastActivity.value(id).secsTo(now);
        // secsTo() drops fractions: with a timeout of 30, an idle time of 30.9 seconds counts as
        // 30 and stays, while 31 goes.
        if (idleSeconds <= m_responseTimeout)
            continue;
        qDebug() << "ServiceManager: destroying response after" << idleSeconds << "seconds";
        // Deletion waits for the event loop; the entries in both tables stay until then, when
        // responseDestroyed() removes them.
        response->deleteLater();
    }
}

void ServiceManager::observeMessage(QObject *observer, const char *slot, const QString &forType,
                                    const QString &forSource)
{
    auto *router = new MessageRouter(forType, forSource, observer, this);
    connect(router, &QObject::destroyed, this, &ServiceManager::messageRouterDestroyed);
    // Only the pointer is queued, so the sender must keep the message alive until the observer's
    // slot has run, not just until send() returns.
    if (observer && slot)
        connect(router, SIGNAL(route(Message *)), observer, slot, Qt::QueuedConnection);
    m_routers.append(router);
}

QObject *ServiceManager::observeMessage(const QScriptValue &observer, const QString &receivingMethod,
                                        const QString &forType, const QString &forSource, QObject *owner)
{
    const ScriptMessageHelperFactory &factory = m_scriptMessageHelperFactory;
    QObject *helper = factory ? factory(observer, receivingMethod, owner, this) : nullptr;
    if (!helper) {
        qWarning() << "ServiceManager: no script message helper could be made for" << receivingMethod;
        return nullptr;
    }
    observeMessage(helper, SLOT(receive(Message *)), forType, forSource);
    return helper;
}

void ServiceManager::send(Message *message)
{
    if (!message) {
        qWarning() << "ServiceManager: asked to send no message";
        return;
    }
    // A copy: a subscriber may subscribe or end subscriptions while the message goes round.
    const QList<QPointer<MessageRouter>> routers(m_routers.cbegin(), m_routers.cend());
    // The guarded pointer turns null when a router is deleted during the round; a router added
    // meanwhile first gets the next message.
    for (const QPointer<MessageRouter> &router : routers) {
        if (router)
            router->send(message);
    }
}

void ServiceManager::messageRouterDestroyed(QObject *router)
{
    for (int i = 0; router && i < m_routers.size(); ++i) {
        // Only addresses are compared, as the router is already being destroyed.
        if (static_cast<QObject *>(m_routers.at(i)) == router) {
            m_routers.removeAt(i);
            return;
        }
    }
    qWarning() << "ServiceManager: unable to determine which message router was destroyed and probably still exists in "
                  "the list of routers.";
}
