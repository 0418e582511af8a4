#pragma once

#include "core/commandline.h"
#include "core/ferrowsettings.h"
#include "core/statusresult.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QStringList>
#include <QUrl>

class ConnectedDevices;
class DeviceInfo;
class DeviceInterface;
class DeviceInterfaceFactory;
class DeviceRegistry;
class FerrowController;
class InstanceMessageHandler;
class Message;
class ScriptEngine;
class ServiceManager;
class SingleInstanceChannel;
class UrlSchemeService;

// The program's one application object. It lets one instance run per user (a later start hands
// its URL, document and setting arguments to the running one and quits), owns every long-lived
// object, finishes start-up from the event loop, keeps the registry of the devices connected now
// and turns documents and URLs it is given into URLs of the program's own scheme.
class FerrowApplication : public QApplication
{
    Q_OBJECT
    Q_PROPERTY(QString platformInfoString READ platformInfoString CONSTANT)
    Q_PROPERTY(FerrowSettings *settings READ settings CONSTANT)
    Q_PROPERTY(QDateTime startTime READ startTime CONSTANT)

public:
    // Names the single-instance channel; one per user.
    static const char *const InstanceKey;
    // The program's version, the build's project version.
    static const char *const Version;
    static constexpr int ForwardTimeoutMs = 5000;
    // The exit code of a start that found no safe place for the single-instance lock.
    static constexpr int CannotRunExitCode = 2;
    // The exit code of a second start that handed over less than it was given: a document that
    // is missing or no document, a link the program does not take, a message left unanswered.
    static constexpr int NotForwardedExitCode = 1;

    // Run before any application object exists. Under a core application, which needs no display,
    // finds out whether the program runs already; if so hands this start's arguments over, says
    // on stderr what came of them and returns the exit code; CannotRunExitCode, said why, when no
    // single-instance lock can be had. -1 when this start is to run the program.
    static int forwardIfRunning(int &argc, char **argv);
    // Run first of all. A start asked for its usage or its version prints it on stdout and
    // returns 0, having taken no lock, written no log and said nothing to a running program;
    // -1 for any other start.
    static int answerWithoutRunning(const CommandLine &commandLine);

    FerrowApplication(int &argc, char **argv);
    ~FerrowApplication() override;

    static FerrowApplication *ferrowInstance();

    // True in a start that found the program running: it forwarded its arguments and quits at
    // the first turn of its event loop; nothing else of the program exists in it.
    bool isSecondInstance() const { return m_secondInstance; }
    bool isStarted() const { return m_started; }
    // True in a start that cannot run (no single-instance lock could be taken): it said why on
    // stderr and ends at the first turn of its event loop with CannotRunExitCode.
    bool cannotRun() const { return m_cannotRun; }

    FerrowSettings *settings() const { return m_settings; }
    ScriptEngine *scriptEngine() const { return m_scriptEngine; }
    ServiceManager *serviceManager() const { return m_serviceManager; }
    FerrowController *controller() const { return m_controller; }
    DeviceRegistry *deviceRegistry() const { return m_registry; }
    // Where the program and its scripts look connected devices and their interfaces up.
    ConnectedDevices *connectedDevices() const { return m_connectedDevices; }
    QDateTime startTime() const { return m_startTime; }

    // Command line (the named arguments of this start).
    QString argumentString() const { return m_commandLine.argumentString(); }
    QString namedArgument(const QString &name, const QString &defaultValue = QString()) const
    {
        return m_commandLine.namedArgument(name, defaultValue);
    }
    QStringList argumentNames() const { return m_commandLine.argumentNames(); }

    // The registry of known devices, keyed by normalised ESN; the look-ups answer as
    // connectedDevices() does.
    QList<DeviceInfo *> knownDevices() const;
    QStringList deviceInfoESNs() const;
    bool addDevice(DeviceInfo *info);
    void removeDevice(const QString &esn);
    TStatusResult<DeviceInfo *> getDeviceInfo(const QString &esn) const;
    // The script-backed interface of a registered device: "CDI_001" for an unknown ESN (its
    // cause "CDI_003"), "CDI_002" when no interface can be made (the factory's failure as cause).
    TStatusResult<DeviceInterface *> getDeviceInterface(const QString &esn) const;
    DeviceInterfaceFactory *deviceInterfaceFactory() const { return m_interfaceFactory; }

    QString platformInfoString() const;

    // Data folders; the ESN and sandbox checks live in DataFolder.
    QString appDataFolder() const;
    QString esnDataFolder(const QString &esn) const;
    QString sandboxFolder(const QString &name) const;

    // Closes the log after everything else has stopped: the file writer writes what is pending
    // and its shutting-down line. The program calls it once its event loop has ended.
    void closeLog();

    // The translation chosen from the country of the system locale (never from its language).
    static QString languageForCountry(QLocale::Country country);

signals:
    void discoveredDevice(DeviceInfo *info);
    void removedDevice(DeviceInfo *info);

protected:
    bool event(QEvent *event) override;

private slots:
    void finishStartup();
    void receiveDeviceDiscoveredMessage(Message *message);
    void receiveDeviceRemovedMessage(Message *message);
    void onMessageReceived(const QString &message);
    // Hands a URL of the program's own scheme to the URL-scheme service, or keeps it until the
    // service exists; never to the desktop, which would start this program again.
    void openOwnUrl(const QUrl &url);

private:
    // Opens a document as a URL of the program's own scheme: for the program itself only (its
    // command line, a forwarded document, a file-open event), never for scripts.
    void handleFile(const QString &path);
    // Checks the arguments a second start was given and hands those the running instance would
    // act on over to it; says on stderr what it did not hand over and why. The exit code.
    static int forwardArguments(SingleInstanceChannel *channel, const CommandLine &commandLine);
    // Tells the user on stderr why no instance of the program can run.
    static void sayCannotRun(const QString &problem);
    // Why the running program would do nothing with a named argument; empty when it would act.
    static QString refusalOf(const QString &name, const QString &value);
    // One line for the user for each argument no start acts on: a stray word, an unknown option,
    // a refused document or link, and with withSettings a refused setting.
    static QStringList refusalsOf(const CommandLine &commandLine, bool withSettings);
    // A document's path made absolute; other values as they are.
    static QString absoluteArgument(const QString &name, const QString &value);
    // Writes the lines to stderr, for the one who started the program.
    static void say(const QStringList &lines);
    UrlSchemeService *urlSchemeService() const;
    // Opens what arrived before the URL-scheme service existed, in arrival order.
    void openPending();
    // Tells the service manager how to build the services that exist in this build.
    void installServiceFactories();

    QDateTime m_startTime;
    bool m_started = false;
    bool m_secondInstance = false;
    bool m_cannotRun = false;
    CommandLine m_commandLine;
    FerrowSettings *m_settings = nullptr;
    SingleInstanceChannel *m_channel = nullptr;
    InstanceMessageHandler *m_messageHandler = nullptr;
    DeviceRegistry *m_registry = nullptr;
    ScriptEngine *m_scriptEngine = nullptr;
    DeviceInterfaceFactory *m_interfaceFactory = nullptr;
    ConnectedDevices *m_connectedDevices = nullptr;
    ServiceManager *m_serviceManager = nullptr;
    // A URL, or a document path (non-null) exactly as given.
    struct PendingOpen
    {
        QUrl url;
        QString path;
    };
    QList<PendingOpen> m_pending;
    FerrowController *m_controller = nullptr;
};
