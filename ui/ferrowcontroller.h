#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class DeviceInfo;
class DeviceRegistry;
class FerrowSettings;
class FerrowTray;
class FerrowTrayModel;
class Message;
class ServiceManager;
class TransactionObserverController;

// The root of the user interface: builds the tray's model, the tray and the progress windows'
// controller, and ties them to the device registry and the bus. A device the registry takes is
// listed and announced, one it lets go announced and taken off the list, and a new transaction
// controller (from the bus) animates the tray until it finishes and gets a progress window when
// it asks for one.
//
// The registry is the one list of connected devices: the tray shows what it holds, under its
// key, and never hears of a record the registry refused, so it announces no device the program
// will not use.
class FerrowController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(FerrowTray *tray READ tray)

public:
    // Follows the registry and subscribes on the service manager at once; either may be null (the
    // tray then shows no devices, or no transactions).
    FerrowController(ServiceManager *serviceManager, DeviceRegistry *registry, FerrowSettings *settings,
                     QObject *parent = nullptr);

    FerrowTray *tray() const { return m_tray; }
    FerrowTrayModel *trayModel() const { return m_trayModel; }
    TransactionObserverController *observerController() const { return m_observerController; }

    // The activity id of a transaction controller's tray activity: its transaction's id and the
    // controller itself, so two controllers with one transaction id are two activities.
    static QString activityId(const QObject *controller, int transactionId);

private slots:
    void receiveTransactionControllerCreatedMessage(Message *message);
    void transactionControllerFinished();

private:
    void deviceAdded(DeviceInfo *info);
    void announceConnected(DeviceInfo *info);
    void deviceRemoved(DeviceInfo *info);
    void endActivity(const QObject *controller);
    QString connectedText(const QString &esn, const QString &description) const;
    QString removedText(const QString &esn, const QString &description) const;

    FerrowSettings *m_settings;
    FerrowTrayModel *m_trayModel;
    FerrowTray *m_tray;
    TransactionObserverController *m_observerController;
    // The running activities by controller, in the order they started.
    QList<QPair<const QObject *, QString>> m_activities;
};
