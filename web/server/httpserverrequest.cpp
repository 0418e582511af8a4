/*
 * Reads an HTTP request in stages out of a buffer that may grow between calls: request line,
 * header lines, body, done. parse() takes the mutex and runs parseLocked(), which hands whole
 * lines to takeRequestLine() or takeHeaderLine(); the blank line after the headers leads to
 * endOfHead(), which decides whether a body follows. Reading ends in finish() or refuse(), and
 * later calls only repeat that result. The getters lock the same non-recursive mutex, so code
 * running under parse() must use the members and logSourceLocked() instead of them.
 */
#include "web/server/httpserverrequest.h"

#include "core/logbudget.h"

#include <QMutexLocker>
#include <QtDebug>

namespace {
const char BadRequest[] = "400 Bad Request";
const char Forbidden[] = "403 Forbidden";
const char MethodNotAllowed[] = "405 Method Not Allowed";
const char PayloadTooLarge[] = "413 Payload Too Large";
const char HeadTooLarge[] = "431 Request Header Fields Too Large";
const char NotImplemented[] = "501 Not Implemented";

// Control characters end a header value early in some clients and start a new header line in
// others: nothing here needs them, so a line holding one is refused. Tab is allowed in values.
bool hasControlCharacter(const QByteArray &text, bool allowTab)
{
    for (const char c : text) {
        // Plain char may be signed: without the cast, bytes from 0x80 up would be negative and
        // count as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && !(allowTab && byte == '\t')) || byte == 0x7f)
            return true;
    }
    return false;
}

// Holds for a non-empty run of visible ASCII without HTTP's separators, as a method or header name
// must be: "Content-Length" passes, "Host " with a blank before its colon does not.
bool isToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f || QByteArray("()<>@,;:\\\"/[]?={}").contains(c))
            return false;
    }
    return true;
}
}

QString HttpServerRequest::loggable(const QString &text)
{
    return LogBudget::clipped(text, LoggedTextChars);
}

QStringList HttpServerRequest::loggable(const QStringList &texts)
{
    QStringList cut;
    // Texts of 150, 100 and 10 characters against 200: the first is kept whole and leaves 46, the
    // second is cut to 46 and takes the rest below zero, and the third becomes "... (1 more)".
    int left = LoggedTextChars;
    for (const QString &text : texts) {
        if (left <= 0) {
            cut << QStringLiteral("... (%1 more)").arg(texts.size() - cut.size());
            break;
        }
        cut << (text.size() <= left ? text : text.left(left) + QStringLiteral("... (%1 characters)").arg(text.size()));
        // A quoted item in a log line takes four characters more: quotes, comma and blank.
        left -= text.size() + 4;
    }
    return cut;
}

HttpServerRequest::HttpServerRequest(const HttpServerLimits &limits, int port, QObject *parent)
    : QObject(parent), m_limits(limits), m_port(port)
{
}

HttpServerRequest::ParseState HttpServerRequest::parse(QByteArray *buffer)
{
    ParseState state;
    bool finishedNow = false;
    {
        QMutexLocker locker(&m_mutex);
        const bool wasFinished = m_finished;
        state = parseLocked(buffer);
        // Only the call that completes the request emits the signal; a later one returns Complete
        // again without it.
        finishedNow = m_finished && !wasFinished;
    }
    // Outside the lock: a receiver may read the request.
    if (finishedNow)
        emit finished();
    return state;
}

HttpServerRequest::ParseState HttpServerRequest::parseLocked(QByteArray *buffer)
{
    // Tested before the stage: a refusal also sets Done, and would otherwise be reported as
    // Complete.
    if (!m_refusal.isEmpty())
        return ParseState::Refused;
    if (m_stage == Stage::Done)
        return ParseState::Complete;
    while (m_stage == Stage::RequestLine || m_stage == Stage::Headers) {
        const int end = buffer->indexOf('\n');
        if (end < 0) {
            // Room for the CR of a line whose LF has not come yet.
            if (buffer->size() > m_limits.maxLineBytes + 1 || m_headBytes + buffer->size() > m_limits.maxHeadBytes)
                return refuse(HeadTooLarge, QStringLiteral("line or head too long"));
            return ParseState::NeedMore;
        }
        QByteArray line = buffer->left(end);
        buffer->remove(0, end + 1);
        m_headBytes += end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        // Needed besides the check above: a long line that arrives together with its LF never
        // passes through that one. The head's count includes the line ends, the line's own size
        // does not.
        if (line.size() > m_limits.maxLineBytes || m_headBytes > m_limits.maxHeadBytes)
            return refuse(HeadTooLarge, QStringLiteral("line or head too long"));
        const ParseState state = m_stage == Stage::RequestLine ? takeRequestLine(line) : takeHeaderLine(line);
        // NeedMore from a line means going on with the next one, or leaving the loop when the
        // blank line has moved the stage to Body.
        if (state != ParseState::NeedMore)
            return state;
    }
    // Only the body is left to read here.
    const int take = int(qMin<qint64>(m_bodyLength - m_body.size(), buffer->size()));
    m_body += buffer->left(take);
    buffer->remove(0, take);
    if (m_body.size() < m_bodyLength)
        return ParseState::NeedMore;
    m_bodyRead = true;
    return finish();
}

HttpServerRequest::ParseState HttpServerRequest::takeRequestLine(const QByteArray &line)
{
    // Blank lines before the request line are skipped.
    if (line.isEmpty())
        return ParseState::NeedMore;
    // Splitting at each single blank turns a doubled one into an empty extra part, so such a line
    // has four parts and is refused. The leading '/' rules out targets in absolute form and "*".
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3 || hasControlCharacter(line, false) || !isToken(parts.at(0)) || !parts.at(1).startsWith('/'))
        return refuse(BadRequest, QStringLiteral("request line: ") + QString::fromLatin1(line));
    m_type = QString::fromLatin1(parts.at(0));
    m_target = QString::fromLatin1(parts.at(1));
    m_httpVersion = QString::fromLatin1(parts.at(2));
    m_requestLineRead = true;
    m_stage = Stage::Headers;
    if (m_httpVersion != QLatin1String("HTTP/1.1") && m_httpVersion != QLatin1String("HTTP/1.0"))
        return refuse(BadRequest, QStringLiteral("version: ") + m_httpVersion);
    return ParseState::NeedMore;
}

HttpServerRequest::ParseState HttpServerRequest::takeHeaderLine(const QByteArray &line)
{
    if (line.isEmpty())
        return endOfHead();
    if (++m_headerLines > m_limits.maxHeaderLines)
        return refuse(HeadTooLarge, QStringLiteral("too many header lines"));
    const int colon = line.indexOf(':');
    // A line beginning with white space would continue the previous one (obsolete folding).
    if (colon < 0 || !isToken(line.left(colon)) || hasControlCharacter(line, true))
        return refuse(BadRequest, QStringLiteral("header line: ") + QString::fromLatin1(line));
    const QString name = QString::fromLatin1(line.left(colon)).toLower();
    // Two lengths or two hosts would let the server and a proxy read different requests.
    if (m_headers.contains(name) && (name == QLatin1String("host") || name == QLatin1String("content-length")))
        return refuse(BadRequest, QStringLiteral("repeated header: ") + name);
    // The lower-cased name lets the lookups below find "Host" as "host". For a repeated header
    // that is let through, the last value replaces the earlier one.
    m_headers.insert(name, QString::fromLatin1(line.mid(colon + 1)));
    return ParseState::NeedMore;
}

HttpServerRequest::ParseState HttpServerRequest::endOfHead()
{
    m_headersRead = true;
    // A missing Host gives an empty text, which matches neither name and is refused too, also for
    // HTTP/1.0. With port 8080, "LOCALHOST:8080" passes and "localhost" alone does not.
    const QString host = m_headers.value(QStringLiteral("host")).trimmed();
    const QString port = QLatin1Char(':') + QString::number(m_port);
    if (host.compare(QStringLiteral("127.0.0.1") + port, Qt::CaseInsensitive) != 0
        && host.compare(QStringLiteral("localhost") + port, Qt::CaseInsensitive) != 0)
        return refuse(Forbidden, QStringLiteral("host: ") + host);
    if (m_type != QLatin1String("GET") && m_type != QLatin1String("POST"))
        return refuse(MethodNotAllowed, QStringLiteral("method: ") + m_type);
    if (m_headers.contains(QStringLiteral("transfer-encoding")))
        return refuse(NotImplemented, QStringLiteral("transfer encoding"));
    if (m_headers.contains(QStringLiteral("content-length"))) {
        const QString text = m_headers.value(QStringLiteral("content-length")).trimmed();
        // Digits only: a sign, blanks inside or a second number would be read differently elsewhere.
        bool digits = !text.isEmpty() && text.size() <= 18;
        for (const QChar c : text)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digits)
            return refuse(BadRequest, QStringLiteral("content length: ") + text);
        // Cannot overflow: the 18 digits let through above reach 999999999999999999 at most, which
        // fits in qint64. The size limit is therefore compared with the true number.
        const qint64 length = text.toLongLong();
        if (length > m_limits.maxBodyBytes)
            return refuse(PayloadTooLarge, QStringLiteral("content length: ") + text);
        m_bodyLength = length;
    }
    // Without a Content-Length, or with one of 0, the request is complete here, a POST as well.
    if (m_bodyLength > 0) {
        m_stage = Stage::Body;
        return ParseState::NeedMore;
    }
    m_bodyRead = true;
    return finish();
}

HttpServerRequest::ParseState HttpServerRequest::finish()
{
    m_requestUrl = QUrl(QStringLiteral("http://") + m_headers.value(QStringLiteral("host")).trimmed() + m_target,
                        QUrl::TolerantMode);
    m_stage = Stage::Done;
    // Set nowhere else, so a refused request never counts as finished and emits no finished().
    m_finished = true;
    return ParseState::Complete;
}

// Both threads may make the first call at once: C++ initializes a local static only once, and the
// other caller waits for it.
LogBudget &HttpServerRequest::logBudget()
{
    // Never destroyed: the server thread may log up to the end of the process.
    static LogBudget *budget = new LogBudget(QStringLiteral("HttpServer"), LoggedLinesPerSource, LogPeriodMs);
    return *budget;
}

QString HttpServerRequest::logSource() const
{
    QMutexLocker locker(&m_mutex);
    return logSourceLocked();
}

QString HttpServerRequest::logSourceLocked() const
{
    const QString origin = m_headers.value(QStringLiteral("origin")).trimmed();
    if (!origin.isEmpty())
        return origin;
    const QUrl referer(m_headers.value(QStringLiteral("referer")).trimmed());
    // Path and query are dropped so that the pages of one site share a budget; kept, each
    // different address would count as a source of its own.
    if (referer.isValid() && !referer.host().isEmpty())
        return referer.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toString();
    return QStringLiteral("no origin");
}

// Runs with the mutex held. A request line refused before any header was read is counted under "no
// origin".
HttpServerRequest::ParseState HttpServerRequest::refuse(const char *status, const QString &why)
{
    if (logBudget().allows(logSourceLocked()))
        qWarning() << "HttpServerRequest: refused with" << status << "for" << loggable(why);
    m_refusal = status;
    m_stage = Stage::Done;
    return ParseState::Refused;
}

QByteArray HttpServerRequest::refusal() const
{
    // Empty as long as the request has not been refused.
    QMutexLocker locker(&m_mutex);
    return m_refusal;
}

QByteArray HttpServerRequest::replyVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_httpVersion == QLatin1String("HTTP/1.0") ? QByteArray("HTTP/1.0") : QByteArray("HTTP/1.1");
}

QString HttpServerRequest::type() const
{
    QMutexLocker locker(&m_mutex);
    return m_type;
}

QString HttpServerRequest::httpVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_httpVersion;
}

QString HttpServerRequest::requestTarget() const
{
    QMutexLocker locker(&m_mutex);
    return m_target;
}

QUrl HttpServerRequest::requestUrl() const
{
    QMutexLocker locker(&m_mutex);
    // Between the request line and finish() the URL is still empty and is returned without a
    // warning; a refused request keeps it empty.
    if (!m_requestLineRead) {
        qWarning() << "HttpServerRequest: attempt to get url before it has been read";
        return QUrl();
    }
    return m_requestUrl;
}

QByteArray HttpServerRequest::body() const
{
    QMutexLocker locker(&m_mutex);
    // Also true for a complete request without a body, which gives an empty array and no warning.
    if (!m_bodyRead) {
        qWarning() << "HttpServerRequest: attempt to get body before it has been read";
        return QByteArray();
    }
    return m_body;
}

bool HttpServerRequest::isFinished() const
{
    QMutexLocker locker(&m_mutex);
    return m_finished;
}

bool HttpServerRequest::hasHeader(const QString &name) const
{
    QMutexLocker locker(&m_mutex);
    if (!m_headersRead) {
        qWarning() << "HttpServerRequest: attempt to get a header value for:" << name
                   << "before headers have been read";
        return false;
    }
    // The name is looked up as given, so it must be passed in lower case: "Origin" finds nothing,
    // "origin" does.
    return m_headers.contains(name);
}

QString HttpServerRequest::header(const QString &name) const
{
    QMutexLocker locker(&m_mutex);
    if (!m_headersRead) {
        qWarning() << "HttpServerRequest: attempt to get a header value for:" << name
                   << "before headers have been read";
        return QString();
    }
    // An absent header gives a null string. The blank usual after the colon is still in the value,
    // so comparing it needs trimmed() first.
    return m_headers.value(name);
}
