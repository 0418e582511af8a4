#pragma once

#include "core/httpresultresponse.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QVariant>

#include <QNetworkReply>

// The answer to a GET or form POST. It finishes once, when the reply is complete: with
// "CGN_007" when the reply failed (an HTTP error status, no connection, the inactivity time-out),
// with "CSV_007" when a body typed "application/json" does not parse, with "CSV_011" when it
// would expand past JsonBounds (a few KiB of text can name a million values), else successfully. The
// body is read as it arrives and held to maximumBodyBytes(): a longer one (or a longer announced
// length) fails at once with "HTTP_014".
class HttpResponse : public HttpResultResponse
{
    Q_OBJECT

public:
    // The web service's replies are a few KiB of JSON; 4 MiB leaves room and bounds the
    // memory one reply can take. Tests lower it.
    static constexpr qint64 DefaultMaximumBodyBytes = 4 * 1024 * 1024;
    static qint64 maximumBodyBytes();
    static void setMaximumBodyBytes(qint64 bytes);

    // "CGN_007" for a reply that failed, as `source` reports it: the network error's number with
    // the HTTP status beside it when the server answered at all (the number alone names a 500
    // "401"), and the network error's text.
    static StatusResult replyFailure(const QNetworkReply *reply, const QString &source);

    // Takes the reply as its child.
    HttpResponse(QNetworkReply *reply, ServiceRequest *request, QObject *parent = nullptr);

    QNetworkReply *reply() const { return m_reply; }
    Q_INVOKABLE QString contentType() const override;
    // Null before the response finished; afterwards the whole body (empty when it failed), the
    // same on every call.
    Q_INVOKABLE QByteArray readHttpResult() override;
    // Invalid before the response finished; afterwards the body parsed as JSON (null when it
    // does not parse or would expand past JsonBounds).
    Q_INVOKABLE QVariant readJsonResponse();
    Q_INVOKABLE bool hasJsonResponse() const { return m_hasJson; }
    QVariant parsedJsonBody() const override { return m_hasJson ? m_json : QVariant(); }
    // Closes the connection and finishes with `reason`; the body read so far is dropped.
    void abort(const StatusResult &reason) override;

private slots:
    void replyFinished();
    void replyProgress(qint64 received, qint64 total);
    void replyReadyRead();

private:
    void failTooLong();

    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    QVariant m_json;
    bool m_hasJson = false;
};

Q_DECLARE_METATYPE(QList<HttpResponse *>)
