/*
 * Turns the log settings into running writers and answers two kinds of request, one for an
 * observer of the log and one for an upload of a context's records. Starting applies the current
 * settings and then follows their changes through the same two slots, so both paths create and
 * remove writers in one way. An upload goes out as a second request through the service manager,
 * and its progress and outcome are relayed to the caller's own response. A normal stop removes the
 * writers; a stop while quitting leaves them to closeLog(), which the destructor also calls.
 */
#include "core/loggingservice.h"

#include "core/consoleloggingwriter.h"
#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/httpuploadrequest.h"
#include "core/jsonhelper.h"
#include "core/logstore.h"
#include "core/plaintextloggingwriter.h"
#include "core/requestsignalscope.h"
#include "core/servicemanager.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrlQuery>
#include <QtDebug>

namespace {

const char TransactionManagementPage[] = "/comm/services/TransactionManagementService.aspx";

int registerQStringMapMetaType()
{
    // The static makes the registration happen once, at the first upload request, however many
    // follow.
    static const int id = qRegisterMetaType<QStringMap>("QStringMap");
    return id;
}

} // namespace

LoggingObserverRequest::LoggingObserverRequest(QObject *parent) : ServiceRequest(parent)
{
    setServiceTarget(QStringLiteral("LoggingService"));
    setAction(QStringLiteral("getObserver"));
}

LogUploadRequest::LogUploadRequest(QObject *parent) : ServiceRequest(parent)
{
    registerQStringMapMetaType();
    setServiceTarget(QStringLiteral("LoggingService"));
    setAction(QStringLiteral("uploadLogs"));
}

QString LogUploadRequest::urlParam(const QString &key)
{
    // Reading has a side effect: asking an empty map for "id" inserts it, and uploadUrl() then
    // adds "&id=" to the query.
    if (!m_urlParams.contains(key))
        m_urlParams.insert(key, QString());
    return m_urlParams.value(key);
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
    // Harmless after an earlier closeLog(), which leaves both pointers null. Leaving the file
    // writer to the parent's cleanup would skip its stop(), and a QThread must not be destroyed
    // while it runs.
    closeLog();
}

StatusResult LoggingService::handleStart()
{
    registerRequestHelper(QStringLiteral("getObserver"), QStringLiteral("LoggingObserverRequest"));
    registerRequestHelper(QStringLiteral("uploadLogs"), QStringLiteral("LogUploadRequest"));
    FerrowSettings *settings = FerrowSettings::Instance();
    // The current values are applied by hand, since the change signals tell only of later changes.
    consoleLoggingModeChanged(settings->logToConsole());
    fileLoggingModeChanged(settings->logToFileMode());
    followSettings(true);
    // Asked for only at a start; a console writer switched on later by the setting gets no such
    // call from here.
    if (m_consoleWriter)
        m_consoleWriter->outputAll();
    return ErrorProvider::Helper().Success();
}

StatusResult LoggingService::handleStop()
{
    // Let go first, so that a setting changed afterwards cannot bring a writer back.
    followSettings(false);
    if (m_quitting) {
        qDebug() << "LoggingService: stopping; the log stays open until the program ends";
        return ErrorProvider::Helper().Success();
    }
    // The same slots a settings change would reach, called with the values that switch each output
    // off.
    consoleLoggingModeChanged(false);
    fileLoggingModeChanged(QStringLiteral("Never"));
    return ErrorProvider::Helper().Success();
}

void LoggingService::followSettings(bool follow)
{
    FerrowSettings *settings = FerrowSettings::Instance();
    if (follow) {
        // UniqueConnection keeps a repeated start from connecting twice, which would run the slot
        // twice for each change.
        connect(settings, &FerrowSettings::logToFileModeChanged, this, &LoggingService::fileLoggingModeChanged,
                Qt::UniqueConnection);
        connect(settings, &FerrowSettings::logToConsoleChanged, this, &LoggingService::consoleLoggingModeChanged,
                Qt::UniqueConnection);
    } else {
        disconnect(settings, &FerrowSettings::logToFileModeChanged, this, &LoggingService::fileLoggingModeChanged);
        disconnect(settings, &FerrowSettings::logToConsoleChanged, this, &LoggingService::consoleLoggingModeChanged);
    }
}

void LoggingService::consoleLoggingModeChanged(bool on)
{
    if (!on && m_consoleWriter) {
        m_consoleWriter->deleteLater();
        // Cleared now, because the QPointer would empty itself only at the deferred deletion, and
        // a switch back on before then must create a new writer.
        m_consoleWriter = nullptr;
    } else if (on && !m_consoleWriter && LogStore::Instance()) {
        m_consoleWriter = new ConsoleLoggingWriter(LogStore::Instance()->startObserver(), this);
    }
}

void LoggingService::fileLoggingModeChanged(const QString &mode)
{
    if (mode.toLower() == QLatin1String("never")) {
        if (m_fileWriter) {
            PlainTextLoggingWriter *writer = m_fileWriter;
            // The member is emptied before the stop, so a later mode change can start a new writer
            // while the old thread is still ending. The old one deletes itself through the
            // finished() connection made at its creation.
            m_fileWriter = nullptr;
            writer->stop();
        }
        return;
    }
    // A change between two modes that both differ from "never" keeps the writer already running.
    if (m_fileWriter || !LogStore::Instance())
        return;
    auto *writer = new PlainTextLoggingWriter(LogStore::Instance()->startObserver(), this);
    // The options are set before start(), while no second thread uses the writer. The auto-delete
    // setting is read only here, so a later change reaches the next writer, not this one.
    writer->setWillAutoDeleteLogs(FerrowSettings::Instance()->willAutoDeleteLogs());
    if (m_applicationStartTime.isValid())
        writer->setApplicationStartTime(m_applicationStartTime);
    // Connected before the start, so that even a thread that ends at once is cleaned up.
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
    // The new observer counts as a listener: until it is destroyed, the store stops forwarding
    // records to the previous message handler.
    response->setObserver(LogStore::Instance()->startObserver());
    scope->setResponse(response);
    response->finish();
}

QUrl LoggingService::uploadUrl(const QStringMap &urlParams)
{
    // Every query value fully encoded: a "+" left as it is would reach the server as a blank.
    QList<QPair<QString, QString>> items{{QStringLiteral("action"), QStringLiteral("uploadlog")},
                                         {QStringLiteral("logfiletype"), QStringLiteral("trayAppTransLog_v1")}};
    // The two fixed items come first; the rest follow in the hash's order, which is unspecified. A
    // parameter named "action" is added as a second item and does not replace the fixed one.
    for (auto it = urlParams.constBegin(); it != urlParams.constEnd(); ++it)
        items.append({it.key(), it.value()});
    QByteArray query;
    for (const auto &item : qAsConst(items)) {
        if (!query.isEmpty())
            query += '&';
        // For example, the value "a+b c" becomes "a%2Bb%20c", and an empty value leaves "key=".
        query += QUrl::toPercentEncoding(item.first) + '=' + QUrl::toPercentEncoding(item.second);
    }
    // Joined without a separator, since the page's path begins with the slash.
    QUrl url(FerrowSettings::Instance()->webServiceBaseUrl() + QLatin1String(TransactionManagementPage));
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

void LoggingService::handleUploadLogs(RequestSignalScope *scope)
{
    auto *request = qobject_cast<LogUploadRequest *>(scope->request());
    const QUrl url = uploadUrl(request->urlParams());

    // Without a log store there is nothing to select; the upload then carries an empty array.
    const QList<LogItem> items =
        LogStore::Instance() ? LogStore::Instance()->logItemsForContext(request->context()) : QList<LogItem>();
    QVariantList records;
    records.reserve(items.size());
    for (const LogItem &item : items) {
        // Dates as the web service has always read them: to the second, without a zone.
        QVariantMap record = item.toVariant().toMap();
        // Both values are replaced by text, so their form is fixed here and not left to the
        // serializer. A time of 14:07:09.250 is sent as 14:07:09.
        record.insert(QStringLiteral("datestamp"),
                      record.value(QStringLiteral("datestamp")).toDate().toString(Qt::ISODate));
        record.insert(
            QStringLiteral("timestamp"),
            record.value(QStringLiteral("timestamp")).toDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
        records.append(record);
    }

    auto *upload = new HttpUploadRequest(this);
    upload->setData(JsonHelper::serialize(records));
    upload->setFileName(QStringLiteral("log") + request->context());
    upload->setFileVariable(QStringLiteral("logfile"));
    // Fully encoded, because the default form of toString() decodes some escapes, such as "%20" to
    // a blank.
    upload->setUrl(url.toString(QUrl::FullyEncoded));

    auto *response = new ServiceResponse(request, this);
    // The caller's response is in place before the upload is requested, so there is something to
    // finish even if the upload ends at once.
    scope->setResponse(response);

    ServiceManager *manager = serviceManager();
    ServiceResponse *uploadResponse = manager ? manager->request(upload) : nullptr;
    // The lambda may run after either object has gone. When it runs from destroyed(), the QPointer
    // to the upload's response is already null, so the caller gets the CSV_006 warning.
    QPointer<HttpUploadRequest> guardedUpload(upload);
    QPointer<ServiceResponse> guardedUploadResponse(uploadResponse);
    // The caller learns how the upload went: its error (CSV_006 when nobody took it), or success.
    auto finishCaller = [response, guardedUpload, guardedUploadResponse, this]() {
        // An upload nobody took stays with this service; the log copy it holds goes with it.
        if (guardedUpload && guardedUpload->parent() == this)
            guardedUpload->deleteLater();
        // finished() is normally followed by destroyed(), and both lead here; the second run must
        // not finish the response again.
        if (response->isFinished())
            return;
        if (!guardedUploadResponse)
            response->finishWithError(ErrorProvider::Helper().Warning(
                QStringLiteral("CSV_006"), QStringLiteral("LoggingService::handleUploadLogs"),
                {QStringLiteral("HttpService"), QStringLiteral("uploadFile")}));
        else if (guardedUploadResponse->hasError())
            response->finishWithError(guardedUploadResponse->errorResult());
        else
            response->finish();
    };
    if (!uploadResponse || uploadResponse->isFinished()) {
        // A handler that answered at once has emitted its finished() already (or will, from a
        // timer); the caller still gets its own finished() after request() has returned.
        QTimer::singleShot(0, response, finishCaller);
        return;
    }
    // These connections have the caller's response as their context, so they end with it and the
    // captured pointer is never used after its deletion.
    connect(uploadResponse, &ServiceResponse::progress, response,
            [response](int value, int total) { response->setProgress(value, total); });
    connect(uploadResponse, &ServiceResponse::finished, response, finishCaller);
    // An upload response deleted unfinished (its service went away) must not leave the caller
    // waiting for good.
    connect(uploadResponse, &QObject::destroyed, response, finishCaller);
}

void LoggingService::applicationQuitting()
{
    // Nothing resets the flag: every stop after this one keeps the writers too.
    m_quitting = true;
}

void LoggingService::closeLog()
{
    if (m_fileWriter) {
        PlainTextLoggingWriter *writer = m_fileWriter;
        m_fileWriter = nullptr;
        writer->stop();
        // Deleted directly, since at the program's end no event loop may be left to carry out a
        // deleteLater().
        delete writer;
    }
    if (m_consoleWriter) {
        delete m_consoleWriter.data();
        m_consoleWriter = nullptr;
    }
}
