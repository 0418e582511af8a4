#pragma once

#include "core/statusresult.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUrl>

// Decides whether a download or an upload may go to a URL. The steps of a transaction name their
// URLs, and the web service sends the steps over plain HTTP, so whoever is on the network path
// can name any URL, and so can any web page that starts a transaction. A transfer goes only over
// http or https, never to the program's own loopback port, and never to a loopback, link-local or
// unspecified address unless the web service itself is there (host and port, as a fake service
// on 127.0.0.1 is in tests). Names are resolved to check the addresses they stand for; libcurl
// looks a name up anew, so the address a transfer connects to is checked again before its request
// goes (HttpCurlReply::restrictInwardAddresses). "localhost" and the names under it stand for both
// ::1 and 127.0.0.1, as libcurl takes them.
//
// checked() is emitted once, on a later turn of the event loop: success, or "HTTP_006" with the
// URL and the reason.
class HttpTransferUrlCheck : public QObject
{
    Q_OBJECT

public:
    // ownPorts: the ports of the program's loopback server (0 entries are ignored).
    HttpTransferUrlCheck(const QUrl &url, const QList<int> &ownPorts, QObject *parent = nullptr);

    void start();

    // A loopback, link-local or unspecified address (IPv4, IPv6, or IPv4 inside IPv6).
    static bool isInwardAddress(const QHostAddress &address);
    // Once the URL is allowed: the inward addresses it was allowed to (the web service's), the
    // only inward ones its transfer may connect to.
    QList<QHostAddress> inwardAllowed() const { return m_inward; }

signals:
    void checked(const StatusResult &result);

private:
    using AddressList = QList<QHostAddress>;
    void targetResolved(const AddressList &addresses);
    void serviceResolved(const AddressList &addresses);
    void resolve(const QString &host, void (HttpTransferUrlCheck::*then)(const AddressList &));
    void refuse(const QString &reason);
    void allow();

    QUrl m_url;
    QList<int> m_ownPorts;
    AddressList m_inward;
    bool m_done = false;
};
