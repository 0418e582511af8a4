#pragma once

#include "web/server/httpserverlimits.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class LogBudget;

// One request read from a client of the loopback server. The server thread feeds it the bytes of
// its connection until the request is complete or refused; the routes then read it on the GUI
// thread. Only GET and POST are served, with no chunked bodies, and only for the Host names of
// the loopback address: a page of any other site that got its name pointed at 127.0.0.1 still
// names its own host, and is refused.
class HttpServerRequest : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString type READ type)
    Q_PROPERTY(QString httpVersion READ httpVersion)
    Q_PROPERTY(QUrl requestUrl READ requestUrl)
    Q_PROPERTY(QByteArray body READ body)
    Q_PROPERTY(bool isFinished READ isFinished)

public:
    enum class ParseState { NeedMore, Complete, Refused };

    // Any page can send a target or header of several KiB, again and again: a log line quotes at
    // most this much of such a text, so requests cannot fill the log.
    static constexpr int LoggedTextChars = 200;
    static QString loggable(const QString &text);
    // The list cut to about the same number of characters in all, as a log line quotes it.
    static QStringList loggable(const QStringList &texts);
    // What the lines logged for one request (refused, not routed) may add up to for one page:
    // a page can send thousands of requests a minute, each worth a line.
    static constexpr int LoggedLinesPerSource = 20;
    static constexpr int LogPeriodMs = 10 * 60 * 1000;
    // The budget of those lines, by logSource(), shared by the server thread and the routes.
    static LogBudget &logBudget();

    // port: the one the server listens on, the only one a Host header may name.
    HttpServerRequest(const HttpServerLimits &limits, int port, QObject *parent = nullptr);

    // Takes what it needs from the front of the buffer. Once Complete or Refused, it takes no more.
    ParseState parse(QByteArray *buffer);
    // The status of a refused request ("400 Bad Request", "431 Request Header Fields Too Large"...).
    QByteArray refusal() const;
    // The version a reply is written in: "HTTP/1.0" to exactly that request version, else "HTTP/1.1".
    QByteArray replyVersion() const;

    QString type() const;
    QString httpVersion() const;
    QString requestTarget() const;
    QUrl requestUrl() const;
    QByteArray body() const;
    bool isFinished() const;
    // Names are stored lower-cased; values as written after the colon.
    bool hasHeader(const QString &name) const;
    QString header(const QString &name) const;
    // The page that sent the request as its browser names it: the "Origin", else the scheme,
    // host and port of the "Referer"; "no origin" when it names neither (or before the headers
    // are read).
    QString logSource() const;

signals:
    void finished();

private:
    enum class Stage { RequestLine, Headers, Body, Done };

    ParseState parseLocked(QByteArray *buffer);
    ParseState refuse(const char *status, const QString &why);
    ParseState takeRequestLine(const QByteArray &line);
    ParseState takeHeaderLine(const QByteArray &line);
    ParseState endOfHead();
    ParseState finish();
    QString logSourceLocked() const;

    const HttpServerLimits m_limits;
    const int m_port;
    mutable QMutex m_mutex;
    Stage m_stage = Stage::RequestLine;
    bool m_requestLineRead = false;
    bool m_headersRead = false;
    bool m_bodyRead = false;
    bool m_finished = false;
    int m_headBytes = 0;
    int m_headerLines = 0;
    qint64 m_bodyLength = 0;
    QByteArray m_refusal;
    QString m_type;
    QString m_httpVersion;
    QString m_target;
    QUrl m_requestUrl;
    QHash<QString, QString> m_headers;
    QByteArray m_body;
};
