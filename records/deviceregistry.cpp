#include "records/deviceregistry.h"

#include "core/errorprovider.h"
#include "records/deviceinfo.h"
#include "platform/datafolder.h"

#include <QTimer>
#include <QtDebug>

namespace {

// Why a record cannot be registered: no record, an empty ESN, one that cannot name a device
// folder, an empty end point. A record already known is not a refusal of the record itself and
// is not judged here.
enum class Refusal { None, NoRecord, EmptyEsn, UnusableEsn, EmptyEndPoint };

Refusal refusalFor(const DeviceInfo *info)
{
    if (!info)
        return Refusal::NoRecord;
    const QString key = DeviceRegistry::keyFor(info->esn());
    if (key.isEmpty())
        return Refusal::EmptyEsn;
    // The ESN also names the device's data folder; one that cannot (a separator, "..", a control
    // character) would let a device's answer choose a path outside the data folder.
    if (!DataFolder::isUsableEsn(key))
        return Refusal::UnusableEsn;
    if (info->endPoint().isEmpty())
        return Refusal::EmptyEndPoint;
    return Refusal::None;
}

QString refusalText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::None:
        return QString();
    case Refusal::NoRecord:
        return QStringLiteral("no device record");
    case Refusal::EmptyEsn:
        return QStringLiteral("DeviceInfo.esn is empty");
    case Refusal::UnusableEsn:
        return QStringLiteral("DeviceInfo.esn cannot name a device");
    case Refusal::EmptyEndPoint:
        return QStringLiteral("DeviceInfo.endPoint is empty");
    }
    return QString();
}

} // namespace

DeviceRegistry::DeviceRegistry(QObject *recordOwner, QObject *parent) : QObject(parent), m_recordOwner(recordOwner) { }

QString DeviceRegistry::keyFor(const QString &esn)
{
    return DataFolder::normalizedEsn(esn);
}

bool DeviceRegistry::add(DeviceInfo *info)
{
    const Refusal refusal = refusalFor(info);
    if (refusal != Refusal::None) {
        if (refusal == Refusal::UnusableEsn)
            qWarning() << "FerrowApplication::addDevice: DeviceInfo.esn cannot name a device:" << info->esn();
        else if (refusal != Refusal::NoRecord)
            qWarning().noquote() << "FerrowApplication::addDevice:" << refusalText(refusal);
        return false;
    }
    const QString key = keyFor(info->esn());
    if (DeviceInfo *known = m_devices.value(key)) {
        if (known->endPoint() == info->endPoint()) {
            qWarning() << "FerrowApplication::addDevice: attempted to add a device that already exists with esn" << key;
        } else {
            qWarning() << "FerrowApplication::addDevice: attempted to add a device that already exists with esn" << key
                       << "with a different end point. Existing:" << known->endPoint() << "New:" << info->endPoint();
        }
        emit deviceAddedAgain(known);
        return false;
    }
    m_devices.insert(key, info);
    // A record deleted elsewhere (its owner went) must not stay behind as a dangling entry.
    connect(info, &QObject::destroyed, this, [this, key, info]() {
        if (m_devices.value(key) == info)
            m_devices.remove(key);
    });
    if (m_recordOwner)
        info->setParent(m_recordOwner);
    qDebug() << "FerrowApplication: added device with esn:" << key << " and end point: " << info->endPoint()
             << "as:" << info->interfaceClass() << " known device count:" << m_devices.size();
    emit deviceAdded(info);
    return true;
}

DeviceInfo *DeviceRegistry::remove(const QString &esn)
{
    const QString key = keyFor(esn);
    DeviceInfo *info = m_devices.take(key);
    if (!info) {
        qWarning() << "FerrowApplication::removeDevice: no device exists with esn:" << key;
        return nullptr;
    }
    // Receivers of the removal may still read the record for a while.
    QPointer<DeviceInfo> doomed(info);
    QTimer::singleShot(m_removalGraceMs, this, [doomed]() {
        if (doomed)
            doomed->deleteLater();
    });
    qDebug() << "FerrowApplication: removed device with esn:" << key << "known device count:" << m_devices.size();
    emit deviceRemoved(info);
    return info;
}

DeviceInfo *DeviceRegistry::find(const QString &esn) const
{
    return m_devices.value(keyFor(esn));
}

QList<DeviceInfo *> DeviceRegistry::knownDevices() const
{
    return m_devices.values();
}

TStatusResult<DeviceInfo *> DeviceRegistry::deviceInfo(const QString &esn, const QString &source) const
{
    DeviceInfo *info = find(esn);
    if (!info)
        return ErrorProvider::Helper().TWarning<DeviceInfo *>(QStringLiteral("CDI_003"), source, {esn});
    qDebug() << "Got info:" << info->esn() << info->uuid().toString();
    TStatusResult<DeviceInfo *> result(ErrorProvider::Helper().Success(), info);
    result.setResultObject(info);
    return result;
}
