#include "app/ferrowapplication.h"
#include "core/logitem.h"
#include "core/logstore.h"
#include "core/zombiewatcher.h"
#include "devices/links/hid/hidapiseam.h"
#include "platform/allocatortuning.h"
#include "platform/bundlepaths.h"
#include "platform/descriptorlimit.h"
#include "platform/driverinstaller.h"
#include "platform/unixsignalwatcher.h"
#include "ui/uiresources.h"

#include <QDir>
#include <QFileInfo>
#include <QTranslator>
#include <QtDebug>

#include <csignal>
#include <cstdio>

namespace {

const char *const OrganizationDomain = "velotide.morvane.com";

// Records no log service takes (before it listens, after the log closed) go to stderr, in the
// console's own format.
void writeToStderr(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    std::fputs(LogItem(type, text).toString().toLocal8Bit().constData(), stderr);
}

// The session ends the program with SIGTERM at logout, a terminal with SIGINT or SIGHUP: each
// leaves through the normal shutdown (services stopped, log written, settings synced).
void quitOnTerminationSignals(FerrowApplication &app)
{
    auto *watcher = new UnixSignalWatcher(&app);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        watcher->watch(signalNumber);
    QObject::connect(watcher, &UnixSignalWatcher::signalReceived, &app, [&app](int signalNumber) {
        qDebug() << "FerrowApplication: quitting on signal" << signalNumber;
        app.quit();
    });
    // A write to a socket whose reader went away must fail as an error, not end the process.
    UnixSignalWatcher::ignoreSignal(SIGPIPE);
}

} // namespace

int main(int argc, char **argv)
{
    const int answered = FerrowApplication::answerWithoutRunning(CommandLine(CommandLine::argumentsOf(argc, argv)));
    if (answered >= 0)
        return answered;

    // A write past the file-size limit (ulimit -f) must fail as an error too, before anything is
    // written: the download or the log line fails and says so, and the program goes on.
    UnixSignalWatcher::ignoreSignal(SIGXFSZ);

    // Until the log service listens, the store hands records to this output. The console's
    // replay of the history then leaves them out.
    qInstallMessageHandler(writeToStderr);
    LogStore::Start();
    DescriptorLimit::raiseToHard();
    AllocatorTuning::apply();

    // A second start hands its arguments over without building anything of the program, not even
    // a QApplication, which would need a display.
    const int forwarded = FerrowApplication::forwardIfRunning(argc, argv);
    if (forwarded >= 0) {
        LogStore::Finish();
        return forwarded;
    }

    auto *watcher = new ZombieWatcher;
    watcher->setActive(false);

    qDebug() << "hid init:" << HidapiSeam::instance()->init();

    // The program draws nothing with OpenGL, but on X11 Qt loads the system's GL driver for the
    // first translucent window (the tray's balloon): some 50 MiB more for a program that otherwise
    // sits idle in the tray. Left as it is when the user has chosen an integration.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    int result = 0;
    {
        FerrowApplication app(argc, argv);
        quitOnTerminationSignals(app);

        app.setOrganizationDomain(QString::fromLatin1(OrganizationDomain));
        app.setOrganizationName(QStringLiteral("Morvane"));
        app.setApplicationName(QStringLiteral("Velotide Express"));
        app.setQuitOnLastWindowClosed(false);
        app.setApplicationVersion(QString::fromLatin1(FerrowApplication::Version));

        watcher->setParent(&app);

        qDebug() << "Starting:" << app.organizationName() << app.applicationName() << app.applicationVersion()
                 << QDateTime::currentDateTime().toString(Qt::ISODate);

        const QLocale::Country country = QLocale::system().country();
        const QString language = FerrowApplication::languageForCountry(country);
        const QString directory = BundlePaths::translationsDir();
        const QString fileName = QStringLiteral("QtFerrow_%1.qm").arg(language);
        // Qt's own first: the program's translation is searched before it.
        QTranslator qtTranslator;
        const bool qtLoaded = UiResources::loadQtTranslation(&qtTranslator, language);
        app.installTranslator(&qtTranslator);
        QTranslator translator;
        const bool loaded = translator.load(directory + fileName);
        app.installTranslator(&translator);

        qDebug() << "Platform info:" << app.platformInfoString();
        qDebug() << "Translation info: Country:" << QLocale::countryToString(country) << "Locale:" << language
                 << "File:" << fileName << "Directory:" << directory
                 << "exists:" << QFileInfo::exists(directory + fileName) << "loaded:" << loaded;
        qDebug() << "Qt translation info: Locale:" << language << "Directory:" << UiResources::qtTranslationsFolder()
                 << "loaded:" << qtLoaded;

        DriverInstaller::installSiLabsDriver();

        app.settings()->setFirstRun(false);

        result = app.exec();
        qDebug() << "FerrowApplication: event loop ended with" << result;

        HidapiSeam::instance()->exit();
        // The services stopped at quit; the log closes last so that it holds the run's end.
        app.closeLog();
        app.removeTranslator(&translator);
        app.removeTranslator(&qtTranslator);
        LogStore::Finish();
        // What the application's parts say as they go, after the log closed, still reads as a
        // record.
        qInstallMessageHandler(writeToStderr);
    }
    return result;
}
