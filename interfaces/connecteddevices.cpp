/*
 * Answers ESN lookups by passing them along a chain: the registry turns an ESN into its record,
 * and the factory turns that record into its interface. Both owners are held through guarded
 * pointers and tested before use, so one that has been destroyed gives an empty list or a warning
 * result. A failed inner step is passed along as the cause of a result with this layer's own code.
 */
#include "interfaces/connecteddevices.h"

#include "core/errorprovider.h"
#include "interfaces/deviceinterface.h"
#include "interfaces/deviceinterfacefactory.h"
#include "records/deviceinfo.h"
#include "records/deviceregistry.h"

namespace {
// The results are logged and handed to scripts under the application object's operations, the
// names the logs and the scripts' error handling know them by.
const QString DeviceInfoSource = QStringLiteral("FerrowApplication::getDeviceInfo");
const QString DeviceInterfaceSource = QStringLiteral("FerrowApplication::getDeviceInterface");
} // namespace

ConnectedDevices::ConnectedDevices(DeviceRegistry *registry, DeviceInterfaceFactory *factory, QObject *parent)
    : QObject(parent), m_registry(registry), m_factory(factory)
{
}

DeviceRegistry *ConnectedDevices::registry() const
{
    return m_registry.data();
}

QStringList ConnectedDevices::esns() const
{
    return m_registry ? m_registry->esns() : QStringList();
}

QList<DeviceInfo *> ConnectedDevices::knownDevices() const
{
    return m_registry ? m_registry->knownDevices() : QList<DeviceInfo *>();
}

TStatusResult<DeviceInfo *> ConnectedDevices::deviceInfo(const QString &esn) const
{
    if (!m_registry)
        return ErrorProvider::Helper().TWarning<DeviceInfo *>(QStringLiteral("CDI_003"), DeviceInfoSource, {esn});
    // The registry gets the source name too, so its answer is reported under the same operation as
    // the warning above.
    return m_registry->deviceInfo(esn, DeviceInfoSource);
}

TStatusResult<DeviceInterface *> ConnectedDevices::deviceInterface(const QString &esn) const
{
    // A missing registry also surfaces here as a failed result, so it needs no test of its own.
    const TStatusResult<DeviceInfo *> info = deviceInfo(esn);
    if (info.isFailure())
        return ErrorProvider::Helper().TWarning<DeviceInterface *>(QStringLiteral("CDI_001"), DeviceInterfaceSource,
                                                                   {esn}, info);
    // A missing factory shares its code with a factory that fails; only the second carries a
    // cause.
    if (!m_factory)
        return ErrorProvider::Helper().TWarning<DeviceInterface *>(QStringLiteral("CDI_002"), DeviceInterfaceSource,
                                                                   {esn});
    const TStatusResult<DeviceInterface *> made = m_factory->getInterface(info.value());
    if (made.isFailure())
        return ErrorProvider::Helper().TWarning<DeviceInterface *>(QStringLiteral("CDI_002"), DeviceInterfaceSource,
                                                                   {esn}, made);
    // The interface goes in twice, as the typed value and as the result object.
    TStatusResult<DeviceInterface *> result(ErrorProvider::Helper().Success(), made.value());
    result.setResultObject(made.value());
    return result;
}
