#include "web/client/httptransferurlcheck.h"

#include "core/errorprovider.h"
#include "core/ferrowsettings.h"

#include <QHostInfo>
#include <QNetworkProxyFactory>
#include <QTimer>
#include <QtDebug>

namespace {
int defaultPort(const QString &scheme)
{
    return scheme == QLatin1String("https") ? 443 : 80;
}

// An address as the system would reach it: an IPv4 address written inside IPv6 is the IPv4 one.
QHostAddress plain(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4) : address;
}

// As the transfer asks for its proxy (HttpCurlReply::configureProxy).
bool goesThroughAProxy(const QUrl &url)
{
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
    return !proxies.isEmpty() && proxies.first().type() != QNetworkProxy::NoProxy
        && proxies.first().type() != QNetworkProxy::DefaultProxy;
}

// libcurl answers these names itself, with ::1 and 127.0.0.1 whatever the system's hosts file
// says (many list 127.0.0.1 alone): the check sees the addresses the transfer will connect to.
bool isLoopbackName(const QString &host)
{
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive);
}

// The web service as the setting names it: "host[:port]" or a URL of http or https.
QUrl webServiceUrl()
{
    const QString host = FerrowSettings::Instance()->webServiceHost().trimmed();
    return QUrl(host.contains(QLatin1String("://")) ? host : QStringLiteral("http://") + host);
}
} // namespace

HttpTransferUrlCheck::HttpTransferUrlCheck(const QUrl &url, const QList<int> &ownPorts, QObject *parent)
    : QObject(parent), m_url(url), m_ownPorts(ownPorts)
{
    m_ownPorts.removeAll(0);
}

bool HttpTransferUrlCheck::isInwardAddress(const QHostAddress &given)
{
    const QHostAddress address = plain(given);
    if (address.isLoopback() || address.isLinkLocal())
        return true;
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        // 0.0.0.0/8 is "this network": a connection to it reaches the machine itself.
        return (address.toIPv4Address() >> 24) == 0;
    return address == QHostAddress(QHostAddress::AnyIPv6);
}

void HttpTransferUrlCheck::start()
{
    const QString scheme = m_url.scheme().toLower();
    QString refusal;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        refusal = QStringLiteral("only http and https are fetched");
    else if (!m_url.isValid() || m_url.host().isEmpty())
        refusal = QStringLiteral("no host");
    if (!refusal.isEmpty()) {
        // Answered on a later turn as every other answer is: the caller may connect after start().
        QTimer::singleShot(0, this, [this, refusal] { refuse(refusal); });
        return;
    }
    resolve(m_url.host(), &HttpTransferUrlCheck::targetResolved);
}

void HttpTransferUrlCheck::resolve(const QString &host, void (HttpTransferUrlCheck::*then)(const AddressList &))
{
    const QHostAddress literal(host);
    if (!literal.isNull()) {
        // Answered on a later turn all the same, as a lookup would be.
        QTimer::singleShot(0, this, [this, then, literal] { (this->*then)({literal}); });
        return;
    }
    if (isLoopbackName(host)) {
        QTimer::singleShot(0, this, [this, then] {
            (this->*then)({QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(QHostAddress::LocalHost)});
        });
        return;
    }
    QHostInfo::lookupHost(host, this, [this, then, host](const QHostInfo &info) {
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            // Behind the system's proxy the proxy looks the name up, not this machine (which may
            // have no name service of its own beyond it).
            if (then == &HttpTransferUrlCheck::targetResolved && goesThroughAProxy(m_url)) {
                allow();
                return;
            }
            refuse(QStringLiteral("the host %1 does not resolve: %2").arg(host, info.errorString()));
            return;
        }
        (this->*then)(info.addresses());
    });
}

void HttpTransferUrlCheck::targetResolved(const AddressList &addresses)
{
    const int port = m_url.port(defaultPort(m_url.scheme().toLower()));
    for (const QHostAddress &address : addresses) {
        if (!isInwardAddress(address))
            continue;
        if (plain(address).isLoopback() && m_ownPorts.contains(port)) {
            refuse(QStringLiteral("the program's own port"));
            return;
        }
        m_inward.append(plain(address));
    }
    if (m_inward.isEmpty()) {
        allow();
        return;
    }
    const QUrl service = webServiceUrl();
    if (service.host().isEmpty() || service.port(defaultPort(service.scheme().toLower())) != port) {
        refuse(QStringLiteral("a loopback, link-local or unspecified address that is not the web service's"));
        return;
    }
    resolve(service.host(), &HttpTransferUrlCheck::serviceResolved);
}

void HttpTransferUrlCheck::serviceResolved(const AddressList &addresses)
{
    AddressList service;
    for (const QHostAddress &address : addresses)
        service.append(plain(address));
    for (const QHostAddress &address : qAsConst(m_inward)) {
        if (!service.contains(address)) {
            refuse(QStringLiteral("a loopback, link-local or unspecified address that is not the web service's"));
            return;
        }
    }
    allow();
}

void HttpTransferUrlCheck::refuse(const QString &reason)
{
    if (m_done)
        return;
    m_done = true;
    const QString url = m_url.toString(QUrl::RemoveUserInfo);
    qWarning().noquote() << QStringLiteral("HttpService: refusing a transfer with %1: %2").arg(url.left(300), reason);
    emit checked(ErrorProvider::Helper().Warning(QStringLiteral("HTTP_006"), QStringLiteral("HttpService"),
                                                 {url.left(300), reason}));
}

void HttpTransferUrlCheck::allow()
{
    if (m_done)
        return;
    m_done = true;
    emit checked(ErrorProvider::Helper().Success());
}
