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
// with "CSV_007" when a body typed "application/json" does not parse, else successfully.
class HttpResponse : public HttpResultResponse
{
    Q_OBJECT

public:
    // Takes the reply as its child.
    HttpResponse(QNetworkReply *reply, ServiceRequest *request, QObject *parent = nullptr);

    QNetworkReply *reply() const { return m_reply; }
    Q_INVOKABLE QString contentType() const override;
    // Null before the response finished; afterwards the whole body, the same on every call.
    Q_INVOKABLE QByteArray readHttpResult() override;
    // Invalid before the response finished; afterwards the body parsed as JSON (null when it
    // does not parse).
    Q_INVOKABLE QVariant readJsonResponse();
    Q_INVOKABLE bool hasJsonResponse() const { return m_hasJson; }

private slots:
    void replyFinished();
    void replyProgress(qint64 received, qint64 total);

private:
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    bool m_bodyRead = false;
    QVariant m_json;
    bool m_hasJson = false;
};

Q_DECLARE_METATYPE(QList<HttpResponse *>)
