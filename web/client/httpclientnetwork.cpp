#include "web/client/httpclientnetwork.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace {
constexpr quint16 HttpPort = 80;
constexpr quint16 HttpsPort = 443;
const char SilenceTimerName[] = "httpClientNetworkSilence";

QTimer *silenceOf(const QNetworkReply *reply)
{
    return reply->findChild<QTimer *>(QLatin1String(SilenceTimerName), Qt::FindDirectChildrenOnly);
}
} // namespace

HttpClientNetwork::HttpClientNetwork(QObject *parent) : QNetworkAccessManager(parent) { }

HttpClientNetwork::~HttpClientNetwork()
{
    // The network layer's own destructor deletes the replies still its children, after this one
    // has run: they must not reach ended() then.
    for (auto it = m_serverOf.keyBegin(); it != m_serverOf.keyEnd(); ++it)
        disconnect(*it, nullptr, this, nullptr);
}

QString HttpClientNetwork::serverOf(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http"))
        return QStringLiteral("http://%1:%2").arg(url.host()).arg(url.port(HttpPort));
    if (scheme == QLatin1String("https"))
        return QStringLiteral("https://%1:%2").arg(url.host()).arg(url.port(HttpsPort));
    return QString();
}

QNetworkReply *HttpClientNetwork::createRequest(Operation operation, const QNetworkRequest &request,
                                                QIODevice *outgoingData)
{
    const int silenceMs = request.transferTimeout();
    QNetworkRequest untimed(request);
    untimed.setTransferTimeout(0);
    QNetworkReply *reply = QNetworkAccessManager::createRequest(operation, untimed, outgoingData);
    if (silenceMs > 0) {
        auto *silence = new QTimer(reply);
        silence->setObjectName(QLatin1String(SilenceTimerName));
        silence->setSingleShot(true);
        silence->setInterval(silenceMs);
        // Queued, as the network layer's own: the reply may be deleted by whoever hears it end.
        connect(silence, &QTimer::timeout, reply, &QNetworkReply::abort, Qt::QueuedConnection);
        // Progress either way is a sign that the request went out, whatever the count says.
        const auto progressed = [silence] { silence->start(); };
        connect(reply, &QNetworkReply::metaDataChanged, silence, progressed);
        connect(reply, &QNetworkReply::readyRead, silence, progressed);
        connect(reply, &QNetworkReply::downloadProgress, silence, progressed);
        connect(reply, &QNetworkReply::uploadProgress, silence, progressed);
    }
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (QTimer *silence = silenceOf(reply))
            silence->stop();
        ended(reply);
    });
    connect(reply, &QObject::destroyed, this, [this, reply] { ended(reply); });

    const QString server = serverOf(request.url());
    m_serverOf.insert(reply, server);
    if (server.isEmpty()) {
        goOut(reply);
        return reply;
    }
    QList<QNetworkReply *> &running = m_running[server];
    running.append(reply);
    if (running.size() <= ConnectionsPerHost)
        goOut(reply);
    return reply;
}

bool HttpClientNetwork::isWaiting(const QNetworkReply *reply) const
{
    const QString server = m_serverOf.value(reply);
    if (server.isEmpty())
        return false;
    const int index = m_running.value(server).indexOf(const_cast<QNetworkReply *>(reply));
    return index >= ConnectionsPerHost;
}

void HttpClientNetwork::goOut(QNetworkReply *reply)
{
    if (QTimer *silence = silenceOf(reply))
        silence->start();
    emit wentOut(reply);
}

void HttpClientNetwork::ended(QNetworkReply *reply)
{
    // Reached from finished() and again from destroyed(), when the reply is half gone: only its
    // address is used here.
    const auto found = m_serverOf.find(reply);
    if (found == m_serverOf.end())
        return;
    const QString server = found.value();
    m_serverOf.erase(found);
    if (server.isEmpty())
        return;
    QList<QNetworkReply *> &running = m_running[server];
    const int index = running.indexOf(reply);
    running.removeAt(index);
    // The connection it held takes the first that waited.
    if (index < ConnectionsPerHost && running.size() >= ConnectionsPerHost)
        goOut(running.at(ConnectionsPerHost - 1));
    if (running.isEmpty())
        m_running.remove(server);
}
