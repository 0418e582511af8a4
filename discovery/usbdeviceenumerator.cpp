/*
 * Lists USB devices in two stages: a partial list of what is attached, then full records, with
 * serial numbers, for models not yet fully known. m_fullRecords keeps full records by place on the
 * bus between calls, so an unchanged set of units needs no second read. DeviceDiscoveredMessage
 * fills m_watched, and getInnerData asks those devices whether they are busy; for a busy one it
 * repeats the stored records instead of reading the hardware.
 */
#include "discovery/usbdeviceenumerator.h"

#include "core/message.h"
#include "core/servicemanager.h"
#include "devices/links/usb/usbappcontext.h"
#include "records/devicediscoveredmessage.h"
#include "records/deviceinfo.h"

#include <QSet>

USBDeviceEnumerator::USBDeviceEnumerator(QObject *parent)
    : DeviceEnumerator<UsbDeviceInfo>(QStringLiteral("USBDeviceEnumerator"), parent)
{
    qRegisterMetaType<UsbDeviceInfo>("UsbDeviceInfo");
    // Without a service manager no message arrives, m_watched stays empty and no port counts as
    // busy.
    if (ServiceManager *manager = serviceManager())
        manager->observeMessage(this, SLOT(onDeviceDiscovered(Message *)), QStringLiteral("DeviceDiscoveredMessage"));
}

quint16 USBDeviceEnumerator::placeOf(const UsbDeviceInfo &info)
{
    // Bus 1, address 5 gives 261, and bus 2, address 5 gives 517. USB addresses end at 127, so
    // they never reach into the bus byte.
    return quint16(info.busNumber() << 8 | info.deviceAddress());
}

QStringList USBDeviceEnumerator::busyPortIds() const
{
    QStringList ids;
    for (const QPointer<DeviceInfo> &info : m_watched) {
        // A device deleted since it was announced leaves a null QPointer and is skipped. The busy
        // state is asked for on each call, not remembered from the signal.
        if (info && info->isBusy() && !ids.contains(info->portId()))
            ids.append(info->portId());
    }
    return ids;
}

DevicePort *USBDeviceEnumerator::convertInner(UsbDeviceInfo info)
{
    auto *port = new DevicePort(this);
    port->setPortId(info.portId());
    port->setFriendlyId(info.product());
    port->setProductId(QString::number(info.productId()));
    port->setVendorId(QString::number(info.vendorId()));
    port->setType(DevicePort::USB);
    // Reads the ids back from the port, so both have to be set before this line.
    port->setEndPoints({QStringLiteral("%1::%2::%3").arg(port->vendorId(), port->productId(), info.serialNumber())});
    return port;
}

bool USBDeviceEnumerator::isEqual(UsbDeviceInfo a, UsbDeviceInfo b)
{
    // The place on the bus is not compared, so a unit that comes back at another address is still
    // the same device.
    return a.serialNumber() == b.serialNumber() && a.vendorId() == b.vendorId() && a.productId() == b.productId();
}

bool USBDeviceEnumerator::hasChanges(UsbDeviceInfo)
{
    return false;
}

QList<UsbDeviceInfo> USBDeviceEnumerator::getInnerData()
{
    UsbAppContext *context = UsbAppContext::instance();
    bool listed = false;
    const QList<UsbDeviceInfo> partial = context->getPartialDeviceInfos(&listed);
    if (!listed) {
        markQueryFailed();
        return {};
    }

    // A place on the bus that is empty now may be given to another unit next.
    QSet<quint16> attached;
    for (const UsbDeviceInfo &unit : partial)
        attached.insert(placeOf(unit));
    for (auto it = m_fullRecords.begin(); it != m_fullRecords.end();) {
        if (attached.contains(it.key()))
            ++it;
        else
            it = m_fullRecords.erase(it);
    }

    const QStringList busy = busyPortIds();
    const QList<UsbDeviceInfo> stored = currentInner();
    QList<UsbDeviceInfo> result;
    QSet<QString> donePortIds;
    for (const UsbDeviceInfo &unit : partial) {
        const QString portId = unit.portId();
        // Full records are read once per model, however many units of it are attached.
        if (donePortIds.contains(portId))
            continue;
        donePortIds.insert(portId);

        // The stored records stand for the whole model, so another unit of it plugged in or
        // removed meanwhile is noticed only after the device stops being busy.
        if (busy.contains(portId)) {
            QList<UsbDeviceInfo> kept;
            for (const UsbDeviceInfo &record : stored) {
                if (record.portId() == portId)
                    kept.append(record);
            }
            // With nothing kept for it (its port went while busy) the unit is read like any other.
            if (!kept.isEmpty()) {
                qDebug() << "USBDeviceEnumerator:" << portId
                         << "appears to be busy, so we will just return the existing info for it.";
                result.append(kept);
                continue;
            }
        }

        QList<UsbDeviceInfo> units;
        bool allKept = true;
        for (const UsbDeviceInfo &other : partial) {
            if (other.portId() != portId)
                continue;
            const auto kept = m_fullRecords.constFind(placeOf(other));
            // One unit without a full record is enough to read the model again. With units at 261
            // and 262 and only 261 kept, allKept turns false and the read below replaces the
            // partly filled list.
            allKept = allKept && kept != m_fullRecords.constEnd();
            if (kept != m_fullRecords.constEnd())
                units.append(kept.value());
        }
        if (!allKept) {
            bool fullListed = false;
            units = context->getFullDeviceInfos(unit, &fullListed);
            if (!fullListed) {
                // Gives up the whole round, including models already collected, rather than
                // returning a list that lacks this one. Full records stored earlier stay for the
                // next call.
                markQueryFailed();
                return {};
            }
            // A unit whose serial number could not be read is read again at the next poll.
            for (const UsbDeviceInfo &record : std::as_const(units)) {
                if (!record.serialNumber().isEmpty())
                    m_fullRecords.insert(placeOf(record), record);
            }
        }
        result.append(units);
    }
    return result;
}

void USBDeviceEnumerator::onDeviceDiscovered(Message *message)
{
    auto *discovered = qobject_cast<DeviceDiscoveredMessage *>(message);
    DeviceInfo *info = discovered ? discovered->deviceInfo() : nullptr;
    if (!info)
        return;
    // A device may be announced more than once; the unique connection keeps onIsBusyChanged from
    // running twice per change.
    connect(info, &DeviceInfo::isBusyChanged, this, &USBDeviceEnumerator::onIsBusyChanged, Qt::UniqueConnection);
    bool known = false;
    // Goes backwards so that removing a dead entry does not shift those still to be visited, and
    // clears out deleted devices along the way.
    for (int i = m_watched.size() - 1; i >= 0; --i) {
        if (!m_watched.at(i))
            m_watched.removeAt(i);
        else
            known = known || m_watched.at(i) == info;
    }
    if (!known)
        m_watched.append(info);
    qDebug() << "USBDeviceEnumerator found:" << info->esn() << info->portId();
}

void USBDeviceEnumerator::onIsBusyChanged(bool busy)
{
    // sender() is set only while a signal is being delivered, so a direct call ends in the
    // warning.
    auto *info = qobject_cast<DeviceInfo *>(sender());
    if (!info) {
        qWarning() << "USBDeviceEnumerator::onIsBusyChanged: sender is not a device info";
        return;
    }
    qDebug() << "USBDeviceEnumerator busy changed:" << info->esn() << info->portId();
    // This loop only logs; getInnerData picks up the new state itself through busyPortIds.
    const QList<UsbDeviceInfo> stored = currentInner();
    for (const UsbDeviceInfo &record : stored) {
        if (record.portId() == info->portId())
            qDebug() << "USBDeviceEnumerator:" << info->portId() << "has changed to be" << (busy ? "busy" : "not busy");
    }
}
