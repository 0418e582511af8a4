#pragma once

#include "core/consoleloggingwriter.h"
#include "core/logstore.h"
#include "core/plaintextloggingwriter.h"
#include "core/service.h"
#include "core/servicerequest.h"
#include "core/serviceresponse.h"

#include <QDateTime>
#include <QHash>
#include <QMetaType>
#include <QPointer>
#include <QUrl>

class RequestSignalScope;

// Text to text, as the query items of an upload; scripts see it under this name.
typedef QHash<QString, QString> QStringMap;
Q_DECLARE_METATYPE(QStringMap)

// Asks the logging service for a LoggingObserver of one's own (the log viewer does).
class LoggingObserverRequest : public ServiceRequest
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit LoggingObserverRequest(QObject *parent = nullptr);
};

// Asks the logging service to send the records of one logging context to the web service.
class LogUploadRequest : public ServiceRequest
{
    Q_OBJECT
    Q_PROPERTY(QString context READ context WRITE setContext)
    Q_PROPERTY(QStringMap urlParams READ urlParams WRITE setUrlParams)
public:
    Q_INVOKABLE explicit LogUploadRequest(QObject *parent = nullptr);

    QString context() const { return m_context; }
    void setContext(const QString &context) { m_context = context; }
    QStringMap urlParams() const { return m_urlParams; }
    void setUrlParams(const QStringMap &params) { m_urlParams = params; }

    // A key asked for but never set is kept with an empty value, so it is sent as an empty
    // query item.
    Q_INVOKABLE QString urlParam(const QString &key);
    Q_INVOKABLE void setUrlParam(const QString &key, const QString &value) { m_urlParams.insert(key, value); }

private:
    QString m_context;
    QStringMap m_urlParams;
};

class LoggingObserverResponse : public ServiceResponse
{
    Q_OBJECT
    Q_PROPERTY(LoggingObserver *observer READ observer WRITE setObserver)
public:
    explicit LoggingObserverResponse(ServiceRequest *request, QObject *parent = nullptr);

    LoggingObserver *observer() const { return m_observer.data(); }
    void setObserver(LoggingObserver *observer) { m_observer = observer; }

private:
    QPointer<LoggingObserver> m_observer;
};

// Connects the log store to its outputs: a console writer while "logToConsole" is on, a file
// writer while "logToFileMode" is anything but "Never" (in any letter case), each following its
// setting as it changes.
//
// The log has to explain how a run ended, so at quit this service is the last to close: its
// stop at the application's quit only lets go of the settings, and the writers keep running
// until closeLog(), which the program calls after everything else has stopped.
class LoggingService : public Service
{
    Q_OBJECT
public:
    explicit LoggingService(QObject *parent = nullptr);
    ~LoggingService() override;

    // The time the program started, which the log file's header names; set before the start.
    void setApplicationStartTime(const QDateTime &time) { m_applicationStartTime = time; }

    ConsoleLoggingWriter *consoleWriter() const { return m_consoleWriter.data(); }
    PlainTextLoggingWriter *fileWriter() const { return m_fileWriter.data(); }

    // Where uploaded logs go: the web service's transaction management page, on the server
    // named by the setting "webServiceHost", with every query value percent-encoded.
    static QUrl uploadUrl(const QStringMap &urlParams);

    // Removes both writers; the file writer first writes what is pending and its shutting-down
    // line. Blocks until the file writer's thread has ended.
    void closeLog();

protected:
    StatusResult handleStart() override;
    StatusResult handleStop() override;

private slots:
    void consoleLoggingModeChanged(bool on);
    void fileLoggingModeChanged(const QString &mode);
    void handleGetObserver(RequestSignalScope *scope);
    void handleUploadLogs(RequestSignalScope *scope);
    void applicationQuitting();

private:
    void followSettings(bool follow);

    QPointer<ConsoleLoggingWriter> m_consoleWriter;
    QPointer<PlainTextLoggingWriter> m_fileWriter;
    bool m_quitting = false;
    QDateTime m_applicationStartTime;
};
