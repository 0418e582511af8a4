#pragma once

#include "core/message.h"
#include "core/messagerouter.h"
#include "core/servicerequest.h"
#include "core/serviceresponse.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QScriptValue>
#include <QUuid>

#include <functional>

class QTimer;
class Service;

// The service bus: the one registry of services by identifier. It dispatches every request to
// the handler that the target service registered for it, keeps the responses of requests that
// nobody answered until they have been idle long enough, and publishes messages.
class ServiceManager : public QObject
{
    Q_OBJECT

public:
    // Builds one service as a child of the manager. The services live in the folders above the
    // application core, so the program installs their factories before calling init().
    using ServiceFactory = std::function<Service *(ServiceManager *manager)>;
    // Builds the object through which a script observes messages, with the manager as its
    // parent; it has the slot receive(Message*). The script bindings install it.
    using ScriptMessageHelperFactory = std::function<QObject *(
        const QScriptValue &observer, const QString &receivingMethod, QObject *owner, ServiceManager *manager)>;

    explicit ServiceManager(QObject *parent = nullptr);
    ~ServiceManager() override;

    // The order in which init() creates the services: "HttpService",
    // "LocalTransactionManagementService", "RemoteTransactionManagementService",
    // "TransactionService", "UrlSchemeService", "DiscoveryService", "LoggingService",
    // "ApplicationService". Factories under other identifiers follow in the order installed.
    static QStringList serviceOrder();
    // Installs (or, with an empty factory, removes) the factory of the service with that
    // identifier on this manager.
    void setServiceFactory(const QString &identifier, const ServiceFactory &factory);
    void clearServiceFactories();
    void setScriptMessageHelperFactory(const ScriptMessageHelperFactory &factory);

    // Creates the services whose factories are installed, in serviceOrder(), registering each
    // at once, so the earlier services are running when the later ones start. Runs once.
    void init();
    // Stores the service under its identifier (replacing an earlier one of that identifier) and
    // starts it when it is enabled.
    void registerService(Service *service);
    Service *service(const QString &identifier) const { return m_services.value(identifier); }
    QList<Service *> services() const { return m_services.values(); }

    // Dispatches the request to the first matching handler of its target service, synchronously.
    // Never null: with no service, a stopped one, or no handler that answered, the response
    // fails with "CSV_006" on the next turn of the event loop and stays with the manager.
    Q_INVOKABLE ServiceResponse *request(ServiceRequest *request);

    // Subscribes the observer's slot, given in the text form of a name-based connection
    // ("1receiveDeviceDiscoveredMessage(Message*)"), to the messages that pass the filters.
    // Delivery is queued: the slot runs from the event loop after send() returned, with the
    // router as sender. The subscription ends when the observer is destroyed.
    void observeMessage(QObject *observer, const char *slot, const QString &forType = QString(),
                        const QString &forSource = QString());
    // The scripts' form: subscribes a helper that calls the script object's receiving method with
    // the message. The helper goes when the owner is destroyed. Null when no helper can be built.
    Q_INVOKABLE QObject *observeMessage(const QScriptValue &observer, const QString &receivingMethod,
                                        const QString &forType = QString(), const QString &forSource = QString(),
                                        QObject *owner = nullptr);
    QList<MessageRouter *> messageRouters() const { return m_routers; }

    void registerResponse(ServiceResponse *response);
    void unregisterResponse(ServiceResponse *response);
    QList<ServiceResponse *> registeredResponses() const { return m_responses.values(); }
    // The last activity of a registered response; invalid when it is not registered.
    QDateTime responseLastActivity(ServiceResponse *response) const;

    // Idle seconds after which a finished, unanswered response is deleted (30), and the interval
    // of the sweep (30000 ms); tests shorten both.
    int responseTimeout() const { return m_responseTimeout; }
    void setResponseTimeout(int seconds) { m_responseTimeout = seconds; }
    int cleanupInterval() const;
    void setCleanupInterval(int milliseconds);
    // One sweep as if the time were now: deletes (later) every finished registered response
    // idle for more than responseTimeout() whole seconds.
    void cleanupOldResponses(const QDateTime &now);

public slots:
    // Offers the message to every subscription, in subscription order. The bus neither takes
    // nor deletes the message.
    void send(Message *message);

private slots:
    void cleanupOldResponses();
    void messageRouterDestroyed(QObject *router);
    void responseDestroyed(QObject *object);
    void responseFinished(ServiceResponse *response);

private:
    int m_responseTimeout = 30;
    QTimer *m_cleanupTimer = nullptr;
    QHash<QString, Service *> m_services;
    QHash<QUuid, ServiceResponse *> m_responses;
    QHash<QUuid, QDateTime> m_lastActivity;
    QList<MessageRouter *> m_routers;
    bool m_initialised = false;
    QList<QPair<QString, ServiceFactory>> m_serviceFactories;
    ScriptMessageHelperFactory m_scriptMessageHelperFactory;
};
