#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class FerrowSettings;
class FerrowTray;
class FerrowTrayModel;
class Message;
class ServiceManager;
class TransactionObserverController;

// The root of the user interface: builds the tray's model, the tray and the progress windows'
// controller, and ties them to the bus. A discovered device is listed and announced, a removed
// one announced and taken off the list, and a new transaction controller animates the tray until
// it finishes and gets a progress window when it asks for one.
//
// Devices are listed under the registry's own key and only when the registry would accept their
// record: the tray never announces a device the program will not use.
class FerrowController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(FerrowTray *tray READ tray)

public:
    // Subscribes on the service manager at once. The application subscribes its device registry
    // first, so a device the tray announces is already registered.
    FerrowController(ServiceManager *serviceManager, FerrowSettings *settings, QObject *parent = nullptr);

    FerrowTray *tray() const { return m_tray; }
    FerrowTrayModel *trayModel() const { return m_trayModel; }
    TransactionObserverController *observerController() const { return m_observerController; }

    // The activity id of a transaction controller's tray activity: its transaction's id and the
    // controller itself, so two controllers with one transaction id are two activities.
    static QString activityId(const QObject *controller, int transactionId);

private slots:
    void receiveDeviceDiscoveredMessage(Message *message);
    void receiveDeviceRemovedMessage(Message *message);
    void receiveTransactionControllerCreatedMessage(Message *message);
    void transactionControllerFinished();

private:
    void endActivity(const QObject *controller);
    QString connectedText(const QString &esn, const QString &description) const;
    QString removedText(const QString &esn, const QString &description) const;

    FerrowSettings *m_settings;
    FerrowTrayModel *m_trayModel;
    FerrowTray *m_tray;
    TransactionObserverController *m_observerController;
    QHash<QString, QString> m_descriptions;
    // The running activities by controller, in the order they started.
    QList<QPair<const QObject *, QString>> m_activities;
};
