#pragma once

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>

class QNetworkReply;
class QUrl;

// The network access manager of the HTTP service: it times a request's silence from the moment
// the request goes out.
//
// The network layer opens at most ConnectionsPerHost connections to one server (scheme, host and
// port) and keeps the requests made beyond them in a queue of its own, in the order made, without
// a sign until one goes out; its own time-out on silence (QNetworkRequest::transferTimeout) runs
// from the moment a request is made. A request that waited its turn behind six long ones failed
// as "transferred 0 bytes" though the server had never been asked. (Downloads and uploads do not
// come here: libcurl makes them, see HttpCurlReply.) Here the time-out a request
// carries is taken from the network layer and counted by this manager: from when the request has
// a connection (fewer than ConnectionsPerHost of those made before it to that server still run),
// started again by every sign of progress either way, and ending the reply as the network
// layer's own does (aborted: "Operation canceled").
class HttpClientNetwork : public QNetworkAccessManager
{
    Q_OBJECT

public:
    // The network layer's connections to one server over HTTP/1.1 (it pipelines nothing and
    // speaks HTTP/2 only when asked to, which the program never does).
    static constexpr int ConnectionsPerHost = 6;

    explicit HttpClientNetwork(QObject *parent = nullptr);
    ~HttpClientNetwork() override;

    // Whether the reply's request still waits in the network layer's queue for a connection.
    bool isWaiting(const QNetworkReply *reply) const;

signals:
    // The reply's request goes out: it has a connection of its own now.
    void wentOut(QNetworkReply *reply);

protected:
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData = nullptr) override;

private:
    // The key of the network layer's connections to the URL's server; empty for a URL that is
    // not fetched over HTTP and so waits for no connection.
    static QString serverOf(const QUrl &url);
    void goOut(QNetworkReply *reply);
    void ended(QNetworkReply *reply);

    // Every running reply with its server (empty: none).
    QHash<const QNetworkReply *, QString> m_serverOf;
    // The running replies to each server, in the order made: the first ConnectionsPerHost have
    // gone out.
    QHash<QString, QList<QNetworkReply *>> m_running;
};
