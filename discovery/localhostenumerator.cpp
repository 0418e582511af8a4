/*
 * Joins two views of the network interfaces by name: the records from m_source decide which ones
 * are listed, and Qt's live table adds index, names and hardware address. For each record
 * getInnerData calls getHost, which asks addressesFor for the addresses and may thereby start a
 * network set-up through maybeSetUp. m_setUpEnded ties this together: the runner's finished signal
 * writes it, maybeSetUp reads it to hold back a new attempt, and getInnerData drops the entries of
 * interfaces that have gone.
 */
#include "discovery/localhostenumerator.h"

#include "platform/driverinstaller.h"
#include "platform/privilegedrunner.h"

#include <QSet>

namespace {
const char DeviceProductName[] = "Tavrin";

// Every IPv6 address carries its interface as scope, so stored and live addresses compare in
// one form.
QList<QHostAddress> scopedAddresses(const QNetworkInterface &interface)
{
    QList<QHostAddress> addresses;
    const QList<QNetworkAddressEntry> entries = interface.addressEntries();
    for (const QNetworkAddressEntry &entry : entries) {
        QHostAddress address = entry.ip();
        // On eth0, fe80::1 becomes fe80::1%eth0. Without this the same address could look
        // different in hasChanges, which compares texts.
        if (address.protocol() == QAbstractSocket::IPv6Protocol && address.scopeId().isEmpty())
            address.setScopeId(interface.name());
        addresses.append(address);
    }
    return addresses;
}
} // namespace

LocalHostEnumerator::LocalHostEnumerator(QObject *parent)
    : DeviceEnumerator<LocalHostInfo>(QStringLiteral("LocalHostEnumerator"), parent)
{
    qRegisterMetaType<LocalHostInfo>("LocalHostInfo");
    connect(DriverInstaller::privilegedRunner(), &PrivilegedRunner::finished, this, [this](const QString &key) {
        // The key for an empty name serves as the prefix of every network key, and what follows it
        // is the interface name. This relies on networkKey putting the name last. The outcome is
        // not looked at, so the wait starts however the set-up ended.
        const QString prefix = DriverInstaller::networkKey(QString());
        if (key.startsWith(prefix))
            m_setUpEnded[key.mid(prefix.size())].start();
    });
}

QList<QNetworkInterface> LocalHostEnumerator::getInterestingInterfaces()
{
    QList<QNetworkInterface> result;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : all) {
        const auto flags = interface.flags();
        // An interface without addresses is left out here, so a handheld still to be set up
        // reaches getHost as an invalid interface.
        if (interface.isValid() && !interface.name().isEmpty() && !interface.addressEntries().isEmpty()
            && flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::CanMulticast)
            && !flags.testFlag(QNetworkInterface::IsLoopBack))
            result.append(interface);
    }
    return result;
}

QList<LocalHostInfo> LocalHostEnumerator::getInnerData()
{
    bool ok = false;
    const QList<SysfsNetInterfaces::Interface> records = m_source.interfaces(&ok);
    if (!ok) {
        // Returning before the clean-up below keeps the set-up waits, so one failed read does not
        // allow an early new attempt.
        markQueryFailed();
        return {};
    }
    QHash<QString, QNetworkInterface> table;
    for (const QNetworkInterface &interface : getInterestingInterfaces())
        table.insert(interface.name(), interface);
    // Filled from the records, not the live table, so an interface that is merely down keeps its
    // wait.
    QSet<QString> present;
    QList<LocalHostInfo> result;
    for (const SysfsNetInterfaces::Interface &record : records) {
        present.insert(record.name);
        // For a name not in the table, value() gives an invalid QNetworkInterface, and getHost
        // then leaves the live fields empty.
        result.append(getHost(table.value(record.name), record));
    }
    // A handheld plugged in again may be set up again at once.
    for (auto it = m_setUpEnded.begin(); it != m_setUpEnded.end();) {
        if (present.contains(it.key()))
            ++it;
        else
            it = m_setUpEnded.erase(it);
    }
    return result;
}

LocalHostInfo LocalHostEnumerator::getHost(const QNetworkInterface &interface,
                                           const SysfsNetInterfaces::Interface &record)
{
    LocalHostInfo info;
    // An interface that is down has no live identity yet; its system name still finds its
    // addresses and names it for the set-up.
    info.addresses = addressesFor(record.name, record.productName, true);
    if (interface.isValid()) {
        info.index = interface.index();
        info.interfaceName = interface.name();
        info.humanReadableName = interface.humanReadableName();
        info.hardwareAddress = interface.hardwareAddress();
    }
    info.productName = record.productName;
    info.vendorId = record.vendorId;
    info.productId = record.productId;
    info.systemName = record.name;
    return info;
}

QList<QHostAddress> LocalHostEnumerator::addressesFor(const QString &interfaceName, const QString &productName,
                                                      bool createIfMissing)
{
    const QNetworkInterface interface = QNetworkInterface::interfaceFromName(interfaceName);
    const QList<QHostAddress> addresses = interface.isValid() ? scopedAddresses(interface) : QList<QHostAddress>();
    // The name has to match exactly, including case. After the set-up request the addresses are
    // read afresh; createIfMissing is false in that call, so the recursion ends after one level.
    if (createIfMissing && productName == QLatin1String(DeviceProductName) && addresses.isEmpty()) {
        maybeSetUp(interfaceName);
        return addressesFor(interfaceName, productName, false);
    }
    return addresses;
}

void LocalHostEnumerator::maybeSetUp(const QString &interfaceName)
{
    if (DriverInstaller::privilegedRunner()->isRunning(DriverInstaller::networkKey(interfaceName)))
        return;
    // No entry means no set-up has ended since the interface appeared, so an attempt may start.
    // With the default of 300000 ms, one that ended four minutes ago (240000) still blocks, and
    // one that ended six minutes ago (360000) does not.
    const auto ended = m_setUpEnded.constFind(interfaceName);
    if (ended != m_setUpEnded.constEnd() && !ended->hasExpired(m_setUpBackoffMs))
        return;
    qDebug() << "LocalHostEnumeator: attempting to create Tavrin network for interface:" << interfaceName;
    DriverInstaller::createNetworkForInterface(interfaceName);
}

DevicePort *LocalHostEnumerator::convertInner(LocalHostInfo info)
{
    QStringList endPoints;
    for (const QHostAddress &address : std::as_const(info.addresses)) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            endPoints.append(address.toString());
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            const QString text = address.toString();
            // toString() already writes the scope of a scoped address, so the test for '%'
            // prevents fe80::1%eth0%eth0. Addresses that are neither IPv4 nor IPv6 give no end
            // point.
            endPoints.append(text.contains(QLatin1Char('%')) || address.scopeId().isEmpty()
                                 ? text
                                 : text + QLatin1Char('%') + address.scopeId());
        }
    }
    auto *port = new DevicePort(this);
    // The hardware address is also what isEqual compares, so a change of addresses leaves the
    // port's identity alone and shows up through hasChanges instead.
    port->setPortId(info.hardwareAddress);
    port->setFriendlyId(info.humanReadableName);
    port->setProductId(info.productId);
    port->setVendorId(info.vendorId);
    port->setType(DevicePort::IP);
    port->setEndPoints(endPoints);
    return port;
}

bool LocalHostEnumerator::isEqual(LocalHostInfo a, LocalHostInfo b)
{
    return a.hardwareAddress == b.hardwareAddress;
}

bool LocalHostEnumerator::hasChanges(LocalHostInfo stored)
{
    // Without a live interface the record stays as it is until the interface appears, which
    // makes it another port (its hardware address is known then).
    if (stored.interfaceName.isEmpty())
        return false;
    // The index is usable here because getHost sets it together with interfaceName, which was just
    // found not empty. An interface that has gone since counts as changed.
    const QNetworkInterface interface = QNetworkInterface::interfaceFromIndex(stored.index);
    if (!interface.isValid())
        return true;
    QStringList live;
    for (const QHostAddress &address : scopedAddresses(interface))
        live.append(address.toString());
    QStringList kept;
    for (const QHostAddress &address : std::as_const(stored.addresses))
        kept.append(address.toString());
    // Sorting makes the order in which the system lists addresses irrelevant: stored A, B against
    // live B, A is no change, while an added or lost address is one.
    live.sort();
    kept.sort();
    return live != kept;
}
