#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>

class HttpConnectionLink;

// The reply to one request of the loopback server, written from the thread of its context. A
// write hands the bytes to the server thread and returns at once; the response finishes when
// the server thread reports them all written to the client. When nobody waits for that report
// (see HttpIncomingContext), bytes handed over count as written and it finishes at once, which
// spares the report its trip back. A reply to a client that is gone (left, timed out, or the
// server stopped) does nothing.
class HttpServerResponse : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString contentType READ contentType WRITE setContentType)
    Q_PROPERTY(QString httpVersion READ httpVersion WRITE setHttpVersion)
    Q_PROPERTY(QString responseCode READ responseCode WRITE setResponseCode)
    Q_PROPERTY(bool isFinished READ isFinished)
    Q_PROPERTY(bool areWritesComplete READ areWritesComplete)

public:
    HttpServerResponse(const QSharedPointer<HttpConnectionLink> &link, QObject *parent = nullptr);

    QString contentType() const;
    QString httpVersion() const;
    QString responseCode() const;
    // Ignored once the head is written.
    void setContentType(const QString &contentType);
    void setHttpVersion(const QString &httpVersion);
    void setResponseCode(const QString &responseCode);

    bool isFinished() const;
    bool areWritesComplete() const;

public slots:
    // The whole body in one call: the head announces its length. A second write is ignored.
    void write(const QByteArray &data);
    // Finishes once everything written has reached the client; the connection then closes.
    void finishWhenComplete();
    void finish();

signals:
    void finished();

private:
    friend class HttpIncomingContext;
    // From the server thread, through the context: this many bytes are with the client.
    void written(qint64 total);
    void finishIfComplete();
    // From the context, before it writes: whether the finish waits for the server thread's report.
    void setWaitsForWritten(bool waits);

    QSharedPointer<HttpConnectionLink> m_link;
    mutable QMutex m_mutex;
    QString m_contentType = QStringLiteral("text/plain");
    QString m_httpVersion = QStringLiteral("HTTP/1.1");
    QString m_responseCode = QStringLiteral("200 OK");
    bool m_headersWritten = false;
    bool m_finishWhenComplete = false;
    bool m_finished = false;
    bool m_waitsForWritten = true;
    qint64 m_bytesQueued = 0;
    qint64 m_bytesWritten = 0;
};
