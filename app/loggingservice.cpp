/*
 * Runs the program's log output: it attaches a console writer and a file writer to observers of
 * the shared LogStore and hands further observers to services that request one. Starting applies
 * the current settings and then follows their change signals, so one pair of slots serves both
 * start-up and later changes. A stop normally shuts both writers down, but once the application
 * has announced its quit they stay open until closeLog or the destructor ends them.
 */
#include "app/loggingservice.h"

#include "app/consoleloggingwriter.h"
#include "app/errorprovider.h"
#include "app/ferrowsettings.h"
#include "app/logstore.h"
#include "app/plaintextloggingwriter.h"
#include "app/requestsignalscope.h"

#include <QCoreApplication>
#include <QtDebug>

LoggingObserverRequest::LoggingObserverRequest(QObject *parent) : ServiceRequest(parent)
{
    setServiceTarget(QStringLiteral("LoggingService"));
    setAction(QStringLiteral("getObserver"));
}

LoggingObserverResponse::LoggingObserverResponse(ServiceRequest *request, QObject *parent)
    : ServiceResponse(request, parent)
{
}

LoggingService::LoggingService(QObject *parent) : Service(parent)
{
    setDefaultIdentifier();
    // Connected before the base class connects its stop on start, so the flag is set when the
    // stop at quit arrives.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &LoggingService::applicationQuitting);
}

LoggingService::~LoggingService()
{
    closeLog();
}

StatusResult LoggingService::handleStart()
{
    registerRequestHelper(QStringLiteral("getObserver"), QStringLiteral("LoggingObserverRequest"));
    FerrowSettings *settings = FerrowSettings::Instance();
    consoleLoggingModeChanged(settings->logToConsole());
    fileLoggingModeChanged(settings->logToFileMode());
    // Followed only after the current values are applied; the signals report changes alone, so a
    // value set before the start would otherwise be missed.
    followSettings(true);
    if (m_consoleWriter)
        m_consoleWriter->outputAll();
    return ErrorProvider::Helper().Success();
}

StatusResult LoggingService::handleStop()
{
    followSettings(false);
    if (m_quitting) {
        qDebug() << "LoggingService: stopping; the log stays open until the program ends";
        return ErrorProvider::Helper().Success();
    }
    consoleLoggingModeChanged(false);
    fileLoggingModeChanged(QStringLiteral("Never"));
    return ErrorProvider::Helper().Success();
}

void LoggingService::followSettings(bool follow)
{
    FerrowSettings *settings = FerrowSettings::Instance();
    if (follow) {
        // UniqueConnection keeps a repeated start from connecting twice, which would run the slot
        // twice for one change.
        connect(settings, &FerrowSettings::logToFileModeChanged, this, &LoggingService::fileLoggingModeChanged,
                Qt::UniqueConnection);
        connect(settings, &FerrowSettings::logToConsoleChanged, this, &LoggingService::consoleLoggingModeChanged,
                Qt::UniqueConnection);
    } else {
        disconnect(settings, &FerrowSettings::logToFileModeChanged, this, &LoggingService::fileLoggingModeChanged);
        disconnect(settings, &FerrowSettings::logToConsoleChanged, this, &LoggingService::consoleLoggingModeChanged);
    }
}

// Repeating the current state does nothing, so a second "on" takes no second observer. Switching
// off clears the pointer at once while deletion waits for the event loop, so an "on" right after
// it builds a fresh writer.
void LoggingService::consoleLoggingModeChanged(bool on)
{
    if (!on && m_consoleWriter) {
        m_consoleWriter->deleteLater();
        m_consoleWriter = nullptr;
    } else if (on && !m_consoleWriter && LogStore::Instance()) {
        m_consoleWriter = new ConsoleLoggingWriter(LogStore::Instance()->startObserver(), this);
    }
}

// Only "never", in any letter case, ends file logging. Any other mode starts a writer if none
// exists; going from one such mode to another leaves the present writer running.
void LoggingService::fileLoggingModeChanged(const QString &mode)
{
    if (mode.toLower() == QLatin1String("never")) {
        if (m_fileWriter) {
            PlainTextLoggingWriter *writer = m_fileWriter;
            m_fileWriter = nullptr;
            writer->stop();
        }
        return;
    }
    if (m_fileWriter || !LogStore::Instance())
        return;
    auto *writer = new PlainTextLoggingWriter(LogStore::Instance()->startObserver(), this);
    writer->setWillAutoDeleteLogs(FerrowSettings::Instance()->willAutoDeleteLogs());
    // The writer deletes itself through the event loop after its thread ends, so the "never"
    // branch only stops it and lets go of the pointer.
    connect(writer, &QThread::finished, writer, &QObject::deleteLater);
    m_fileWriter = writer;
    writer->start(QThread::InheritPriority);
}

void LoggingService::handleGetObserver(RequestSignalScope *scope)
{
    // Without a log store there is nothing to observe; the request then goes unanswered.
    if (!LogStore::Instance())
        return;
    auto *request = qobject_cast<LoggingObserverRequest *>(scope->request());
    auto *response = new LoggingObserverResponse(request, this);
    response->setObserver(LogStore::Instance()->startObserver());
    scope->setResponse(response);
    response->finish();
}

void LoggingService::applicationQuitting()
{
    m_quitting = true;
}

void LoggingService::closeLog()
{
    if (m_fileWriter) {
        PlainTextLoggingWriter *writer = m_fileWriter;
        m_fileWriter = nullptr;
        writer->stop();
        // Deleted directly because a deferred deletion needs an event loop, which has ended by the
        // time the program closes the log. The cleared pointers make a second call, such as the
        // destructor's, harmless.
        delete writer;
    }
    if (m_consoleWriter) {
        delete m_consoleWriter.data();
        m_consoleWriter = nullptr;
    }
}
