#include "app/ferrowapplication.h"

#include "bindings/ferrowregistrar.h"
#include "core/errorprovider.h"
#include "core/instancemessage.h"
#include "core/instancemessagehandler.h"
#include "core/loggingservice.h"
#include "core/servicemanager.h"
#include "core/singleinstancechannel.h"
#include "devices/links/serial/serialdevice.h"
#include "discovery/discoveryservice.h"
#include "interfaces/connecteddevices.h"
#include "interfaces/deviceinterface.h"
#include "interfaces/deviceinterfacefactory.h"
#include "records/devicediscoveredmessage.h"
#include "records/deviceinfo.h"
#include "records/deviceregistry.h"
#include "records/deviceremovedmessage.h"
#include "platform/bundlepaths.h"
#include "platform/datafolder.h"
#include "platform/desktopurlhandler.h"
#include "platform/platforminfo.h"
#include "scripting/scriptengine.h"
#include "transactions/localtransactionmanagementservice.h"
#include "transactions/remotetransactionmanagementservice.h"
#include "transactions/transactionservice.h"
#include "transactions/urlschemeservice.h"
#include "ui/ferrowcontroller.h"
#include "ui/ferrowtray.h"
#include "web/server/applicationservice.h"
#include "web/server/httpservice.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QTimer>
#include <QtDebug>

#include <cstdio>

const char *const FerrowApplication::InstanceKey = "VelotideExpress";
const char *const FerrowApplication::Version = FERROW_VERSION;

namespace {
const QString OwnScheme = QStringLiteral("wexl");
}

FerrowApplication::FerrowApplication(int &argc, char **argv)
    : QApplication(argc, argv), m_startTime(QDateTime::currentDateTime())
{
    m_commandLine = CommandLine(CommandLine::applicationArguments());
    // The settings read their "setting:"/"s:" overrides from the current command line.
    CommandLine::setCurrent(m_commandLine);
    m_settings = new FerrowSettings(this);
    SerialDevice::setSettings(m_settings);

    m_channel = new SingleInstanceChannel(QString::fromLatin1(InstanceKey), this);
    if (m_channel->isUnavailable()) {
        // Taking this for a running instance would end the start without a word.
        m_cannotRun = true;
        sayCannotRun(m_channel->problem());
        QTimer::singleShot(0, this, [] { QCoreApplication::exit(CannotRunExitCode); });
        return;
    }
    if (m_channel->isRunning()) {
        // The program started between main's look and this one.
        m_secondInstance = true;
        const int exitCode = forwardArguments(m_channel, m_commandLine);
        QTimer::singleShot(0, this, [exitCode] { QCoreApplication::exit(exitCode); });
        return;
    }

    m_commandLine.logArguments();
    // What no start takes is said as a second start says it; the program runs on without it.
    say(refusalsOf(m_commandLine, false));

    connect(m_channel, &SingleInstanceChannel::messageReceived, this, &FerrowApplication::onMessageReceived);
    m_messageHandler = new InstanceMessageHandler(m_settings, this);
    connect(m_messageHandler, &InstanceMessageHandler::urlReceived, this, &FerrowApplication::openOwnUrl);
    connect(m_messageHandler, &InstanceMessageHandler::fileReceived, this, &FerrowApplication::handleFile);

    m_registry = new DeviceRegistry(this, this);
    connect(m_registry, &DeviceRegistry::deviceRemoved, this, &FerrowApplication::removedDevice);

    m_scriptEngine = new ScriptEngine(this);
    auto *registrar = new FerrowRegistrar(m_scriptEngine);
    m_scriptEngine->registrars.append(registrar);
    m_interfaceFactory = new DeviceInterfaceFactory(m_scriptEngine, this);
    m_connectedDevices = new ConnectedDevices(m_registry, m_interfaceFactory, this);
    m_serviceManager = new ServiceManager(this);
    registrar->setServiceManager(m_serviceManager);
    registrar->setConnectedDevices(m_connectedDevices);
    // The registry alone hears of devices from the bus; the tray follows the registry. Subscribed
    // here, before ServiceManager::init starts discovery, it also hears of the devices of
    // discovery's first scan.
    m_serviceManager->observeMessage(this, SLOT(receiveDeviceDiscoveredMessage(Message *)),
                                     QStringLiteral("DeviceDiscoveredMessage"));
    m_serviceManager->observeMessage(this, SLOT(receiveDeviceRemovedMessage(Message *)),
                                     QStringLiteral("DeviceRemovedMessage"));
    m_controller = new FerrowController(m_serviceManager, m_registry, m_settings, this);

    // The script debugger follows the diagnostic mode.
    m_scriptEngine->setScriptDebuggerAttached(m_settings->inDiagnosticMode());
    connect(m_settings, &FerrowSettings::inDiagnosticModeChanged, m_scriptEngine,
            &ScriptEngine::setScriptDebuggerAttached);

    // Until the URL-scheme service takes the scheme over, its URLs wait here: the desktop would
    // start this program again, which hands them straight back.
    QDesktopServices::setUrlHandler(OwnScheme, this, "openOwnUrl");

    QTimer::singleShot(0, this, &FerrowApplication::finishStartup);
}

FerrowApplication::~FerrowApplication()
{
    if (!m_secondInstance && !m_cannotRun)
        QDesktopServices::unsetUrlHandler(OwnScheme);
    // Children would otherwise go only after the application base has been torn down; the
    // services use the script engine, and the engine's debugger holds widgets, which must go
    // while the application still exists.
    delete m_controller;
    delete m_serviceManager;
    delete m_interfaceFactory;
    delete m_scriptEngine;
}

FerrowApplication *FerrowApplication::ferrowInstance()
{
    return qobject_cast<FerrowApplication *>(QCoreApplication::instance());
}

int FerrowApplication::forwardIfRunning(int &argc, char **argv)
{
    // A start from a terminal without DISPLAY, or from a launcher before the session is up, has
    // no display for a QApplication; handing over needs none. The look takes the lock when it
    // is free and gives it back at once, for the application object to take.
    QCoreApplication core(argc, argv);
    const CommandLine commandLine(CommandLine::applicationArguments());
    SingleInstanceChannel channel(QString::fromLatin1(InstanceKey));
    if (channel.isUnavailable()) {
        // Said here: without a display the application object would never get to say it.
        sayCannotRun(channel.problem());
        return CannotRunExitCode;
    }
    if (!channel.isRunning())
        return -1;
    return forwardArguments(&channel, commandLine);
}

int FerrowApplication::answerWithoutRunning(const CommandLine &commandLine)
{
    if (commandLine.asksFor(CommandLineOption::Help)) {
        std::fputs(qPrintable(CommandLine::usage()), stdout);
        return 0;
    }
    if (commandLine.asksFor(CommandLineOption::Version)) {
        std::printf("Velotide Express %s\n", Version);
        return 0;
    }
    return -1;
}

void FerrowApplication::sayCannotRun(const QString &problem)
{
    std::fprintf(stderr, "Velotide Express cannot start: %s\n", qPrintable(problem));
}

QString FerrowApplication::refusalOf(const QString &name, const QString &value)
{
    if (!CommandLine::isKnownName(name))
        return QStringLiteral("the program has no such option");
    if (name == QLatin1String("file")) {
        const QFileInfo info(value);
        if (!info.exists())
            return QStringLiteral("the file does not exist");
        if (!info.isFile())
            return QStringLiteral("it is not a file");
        if (!value.endsWith(QLatin1String(".kp2"), Qt::CaseInsensitive))
            return QStringLiteral("it is not a .kp2 document");
        return QString();
    }
    if (name == QLatin1String("url")) {
        const QUrl url = DesktopUrlHandler::urlToOpen(value);
        if (!url.isValid())
            return QStringLiteral("it is not a %1:// link").arg(OwnScheme);
        if (!UrlSchemeService::takesUrl(url))
            return QStringLiteral("the program does not take this link");
        return QString();
    }
    return FerrowSettings::refusalOfSetting(CommandLine::settingNameOf(name), value);
}

QStringList FerrowApplication::refusalsOf(const CommandLine &commandLine, bool withSettings)
{
    QStringList lines;
    for (const QString &stray : commandLine.strayArguments())
        lines.append(QStringLiteral("Velotide Express: not opening \"%1\": the program opens one document or link at a "
                                    "time")
                         .arg(stray));
    const QHash<QString, QString> named = commandLine.namedArguments();
    for (auto it = named.constBegin(); it != named.constEnd(); ++it) {
        // In the start that runs the program the settings refuse such a value themselves, by
        // the same rule, and warn on the terminal and in the log.
        if (!withSettings && CommandLine::isSettingName(it.key()))
            continue;
        const QString value = absoluteArgument(it.key(), it.value());
        const QString refusal = refusalOf(it.key(), value);
        if (refusal.isEmpty())
            continue;
        if (it.key() == QLatin1String("file") || it.key() == QLatin1String("url"))
            lines.append(QStringLiteral("Velotide Express: not opening \"%1\": %2").arg(value, refusal));
        else if (CommandLine::isSettingName(it.key()))
            lines.append(QStringLiteral("Velotide Express: not taking \"-%1 %2\": %3").arg(it.key(), value, refusal));
        else
            lines.append(QStringLiteral("Velotide Express: not taking \"-%1\": %2").arg(it.key(), refusal));
    }
    return lines;
}

QString FerrowApplication::absoluteArgument(const QString &name, const QString &value)
{
    // The running instance has its own working folder: a relative document path would name
    // another file there, or none.
    return name == QLatin1String("file") ? QFileInfo(value).absoluteFilePath() : value;
}

void FerrowApplication::say(const QStringList &lines)
{
    for (const QString &line : lines)
        std::fprintf(stderr, "%s\n", qPrintable(line));
}

int FerrowApplication::forwardArguments(SingleInstanceChannel *channel, const CommandLine &commandLine)
{
    // The running program would only log what it cannot use; the user who started this one is
    // told here, and this start says nothing else of what it was given.
    const QStringList refusals = refusalsOf(commandLine, true);
    say(refusals);
    int exitCode = refusals.isEmpty() ? 0 : NotForwardedExitCode;
    int forwarded = 0;
    const QHash<QString, QString> named = commandLine.namedArguments();
    for (auto it = named.constBegin(); it != named.constEnd(); ++it) {
        const QString value = absoluteArgument(it.key(), it.value());
        const QString message = InstanceMessage::forArgument(it.key(), value);
        if (message.isNull() || !refusalOf(it.key(), value).isEmpty())
            continue;
        if (!channel->sendMessage(message, ForwardTimeoutMs)) {
            std::fprintf(stderr, "Velotide Express: the running program did not take \"%s\"\n", qPrintable(value));
            exitCode = NotForwardedExitCode;
            continue;
        }
        std::fprintf(stderr, "Velotide Express: handed \"%s\" to the running program\n", qPrintable(message));
        ++forwarded;
    }
    if (forwarded == 0 && exitCode == 0)
        std::fprintf(stderr, "Velotide Express is already running.\n");
    return exitCode;
}

void FerrowApplication::onMessageReceived(const QString &message)
{
    qDebug() << "FerrowApplication: message from another instance:" << message;
    m_messageHandler->handleMessage(message);
}

void FerrowApplication::finishStartup()
{
    if (m_started)
        return;
    m_started = true;

    // Before any receive or download can start: what a killed run left half written goes.
    DataFolder::removePartialFiles();

    // Without the package the program runs without device logic; the engine logs why.
    const QString package = BundlePaths::scriptPackagePath();
    qDebug() << "FerrowApplication::finishStartup: loading script package:" << package;
    m_scriptEngine->loadPackage(package);
    // The icon appears once the package is there, before the services start reporting devices.
    m_controller->tray()->show();
    installServiceFactories();
    m_serviceManager->init();
    openPending();

    if (m_commandLine.hasNamedArgument(QStringLiteral("url"))) {
        // The desktop starts the program with whatever link the user followed; only the
        // program's own scheme is opened, so no other link goes back to the desktop from here.
        const QString text = m_commandLine.namedArgument(QStringLiteral("url"));
        const QUrl url = DesktopUrlHandler::urlToOpen(text);
        if (url.isValid()) {
            qDebug() << "FerrowApplication::finishStartup: opening url: " << url.toString();
            openOwnUrl(url);
        } else {
            qDebug() << "FerrowApplication::finishStartup: ignoring url that is not a wexl url:" << text;
        }
    }
    if (m_commandLine.hasNamedArgument(QStringLiteral("file")))
        handleFile(m_commandLine.namedArgument(QStringLiteral("file")));
    qDebug() << "FerrowApplication::finishStartup: start-up finished";
}

void FerrowApplication::installServiceFactories()
{
    m_serviceManager->setServiceFactory(QStringLiteral("HttpService"),
                                        [](ServiceManager *manager) -> Service * { return new HttpService(manager); });
    m_serviceManager->setServiceFactory(
        QStringLiteral("LocalTransactionManagementService"),
        [](ServiceManager *manager) -> Service * { return new LocalTransactionManagementService(manager); });
    m_serviceManager->setServiceFactory(
        QStringLiteral("RemoteTransactionManagementService"),
        [](ServiceManager *manager) -> Service * { return new RemoteTransactionManagementService(manager); });
    m_serviceManager->setServiceFactory(QStringLiteral("ApplicationService"),
                                        [this](ServiceManager *manager) -> Service * {
                                            auto *application = new ApplicationService(manager);
                                            application->setDeviceListSource([this]() {
                                                QList<QObject *> devices;
                                                for (DeviceInfo *info : knownDevices())
                                                    devices.append(info);
                                                return devices;
                                            });
                                            return application;
                                        });
    const QDateTime startTime = m_startTime;
    m_serviceManager->setServiceFactory(QStringLiteral("LoggingService"),
                                        [startTime](ServiceManager *manager) -> Service * {
                                            auto *logging = new LoggingService(manager);
                                            logging->setApplicationStartTime(startTime);
                                            return logging;
                                        });
    ScriptEngine *engine = m_scriptEngine;
    m_serviceManager->setServiceFactory(
        QStringLiteral("TransactionService"),
        [engine](ServiceManager *manager) -> Service * { return new TransactionService(engine, manager); });
    m_serviceManager->setServiceFactory(QStringLiteral("UrlSchemeService"), [](ServiceManager *manager) -> Service * {
        return new UrlSchemeService(manager);
    });
    m_serviceManager->setServiceFactory(
        QStringLiteral("DiscoveryService"),
        [engine](ServiceManager *manager) -> Service * { return new DiscoveryService(engine, manager); });
}

void FerrowApplication::closeLog()
{
    if (!m_serviceManager)
        return;
    if (auto *logging = qobject_cast<LoggingService *>(m_serviceManager->service(QStringLiteral("LoggingService"))))
        logging->closeLog();
}

UrlSchemeService *FerrowApplication::urlSchemeService() const
{
    if (!m_serviceManager)
        return nullptr;
    return qobject_cast<UrlSchemeService *>(m_serviceManager->service(QStringLiteral("UrlSchemeService")));
}

void FerrowApplication::openOwnUrl(const QUrl &url)
{
    if (UrlSchemeService *service = urlSchemeService()) {
        service->openUrl(url);
        return;
    }
    qDebug() << "FerrowApplication: keeping url until the URL-scheme service exists:" << url.toString();
    m_pending.append(PendingOpen{url, QString()});
}

void FerrowApplication::handleFile(const QString &path)
{
    // The path goes over as it is: made into a URL, a name with "#", "?" or "%" would be cut or
    // decoded into another file's.
    qDebug() << "FerrowApplication: handling file:" << path;
    if (UrlSchemeService *service = urlSchemeService()) {
        service->openDocument(path);
        return;
    }
    qDebug() << "FerrowApplication: keeping document until the URL-scheme service exists:" << path;
    m_pending.append(PendingOpen{QUrl(), path});
}

void FerrowApplication::openPending()
{
    UrlSchemeService *service = urlSchemeService();
    if (!service) {
        if (!m_pending.isEmpty())
            qWarning() << "FerrowApplication: no URL-scheme service; dropping" << m_pending.size()
                       << "urls and documents";
        m_pending.clear();
        return;
    }
    const QList<PendingOpen> pending = m_pending;
    m_pending.clear();
    for (const PendingOpen &open : pending) {
        if (open.path.isNull())
            service->openUrl(open.url);
        else
            service->openDocument(open.path);
    }
}

bool FerrowApplication::event(QEvent *event)
{
    if (event->type() == QEvent::FileOpen) {
        auto *fileOpen = static_cast<QFileOpenEvent *>(event);
        qDebug() << "FerrowApplication received fileopen event";
        if (!fileOpen->file().isEmpty())
            handleFile(fileOpen->file());
        else
            openOwnUrl(fileOpen->url());
        return true;
    }
    return QApplication::event(event);
}

QList<DeviceInfo *> FerrowApplication::knownDevices() const
{
    return m_connectedDevices ? m_connectedDevices->knownDevices() : QList<DeviceInfo *>();
}

QStringList FerrowApplication::deviceInfoESNs() const
{
    return m_connectedDevices ? m_connectedDevices->esns() : QStringList();
}

void FerrowApplication::receiveDeviceDiscoveredMessage(Message *message)
{
    auto *discovered = qobject_cast<DeviceDiscoveredMessage *>(message);
    if (!discovered || !discovered->deviceInfo()) {
        qWarning() << "FerrowApplication::addDevice: message carries no device record";
        return;
    }
    addDevice(discovered->deviceInfo());
}

void FerrowApplication::receiveDeviceRemovedMessage(Message *message)
{
    if (auto *removed = qobject_cast<DeviceRemovedMessage *>(message))
        removeDevice(removed->esn());
}

bool FerrowApplication::addDevice(DeviceInfo *info)
{
    return m_registry && m_registry->add(info);
}

void FerrowApplication::removeDevice(const QString &esn)
{
    if (m_registry)
        m_registry->remove(esn);
}

TStatusResult<DeviceInfo *> FerrowApplication::getDeviceInfo(const QString &esn) const
{
    // A start that does not run the program knows no device; the empty look-up says so.
    return m_connectedDevices ? m_connectedDevices->deviceInfo(esn)
                              : ConnectedDevices(nullptr, nullptr).deviceInfo(esn);
}

TStatusResult<DeviceInterface *> FerrowApplication::getDeviceInterface(const QString &esn) const
{
    return m_connectedDevices ? m_connectedDevices->deviceInterface(esn)
                              : ConnectedDevices(nullptr, nullptr).deviceInterface(esn);
}

QString FerrowApplication::platformInfoString() const
{
    return PlatformInfo::platformInfoString();
}

QString FerrowApplication::appDataFolder() const
{
    return DataFolder::appDataFolder();
}

QString FerrowApplication::esnDataFolder(const QString &esn) const
{
    return DataFolder::esnDataFolder(esn);
}

QString FerrowApplication::sandboxFolder(const QString &name) const
{
    return DataFolder::sandboxFolder(name);
}

QString FerrowApplication::languageForCountry(QLocale::Country country)
{
    switch (country) {
    case QLocale::France:
        return QStringLiteral("fr");
    case QLocale::Germany:
        return QStringLiteral("de");
    case QLocale::Japan:
        return QStringLiteral("ja");
    case QLocale::Sweden:
        return QStringLiteral("sv");
    case QLocale::China:
        return QStringLiteral("zh");
    default:
        return QStringLiteral("en");
    }
}
