#pragma once

#include "discovery/deviceenumerator.h"
#include "discovery/localhostinfo.h"
#include "platform/sysfsnetinterfaces.h"

#include <QElapsedTimer>
#include <QHash>
#include <QNetworkInterface>

// The Ethernet-class interfaces, among them the USB network adapters through which some
// handhelds are reached over TCP and UDP multicast. Every such interface is a port of type IP;
// which ones carry a handheld is for the discovery agents to find out. An interface of a
// handheld ("Tavrin") without an address is set up once: one attempt at a time per interface,
// and after one ends none for a while, or until the handheld is plugged in again.
class LocalHostEnumerator : public DeviceEnumerator<LocalHostInfo>
{
    Q_OBJECT
public:
    // After a refused or failed set-up, the user is not asked again before this.
    static constexpr int DefaultSetUpBackoffMs = 5 * 60 * 1000;

    explicit LocalHostEnumerator(QObject *parent = nullptr);

    void setSource(const SysfsNetInterfaces &source) { m_source = source; }
    void setSetUpBackoff(int milliseconds) { m_setUpBackoffMs = milliseconds; }

    // Live interfaces that can carry device traffic: up, multicast, not loopback, addressed.
    static QList<QNetworkInterface> getInterestingInterfaces();
    LocalHostInfo getHost(const QNetworkInterface &interface, const SysfsNetInterfaces::Interface &record);
    // The interface's addresses, IPv6 ones scoped by the interface; may set up a handheld's
    // interface that has none.
    QList<QHostAddress> addressesFor(const QString &interfaceName, const QString &productName, bool createIfMissing);

protected:
    DevicePort *convertInner(LocalHostInfo info) override;
    bool isEqual(LocalHostInfo a, LocalHostInfo b) override;
    bool hasChanges(LocalHostInfo stored) override;
    QList<LocalHostInfo> getInnerData() override;
    QStringList hotplugSubsystems() const override { return {QStringLiteral("net")}; }

private:
    void maybeSetUp(const QString &interfaceName);

    SysfsNetInterfaces m_source;
    int m_setUpBackoffMs = DefaultSetUpBackoffMs;
    // When the last set-up of each interface ended; forgotten when the interface goes.
    QHash<QString, QElapsedTimer> m_setUpEnded;
};
