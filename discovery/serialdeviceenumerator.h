#pragma once

#include "discovery/deviceenumerator.h"
#include "platform/qextportinfo.h"
#include "platform/sysfsserialports.h"

// The serial ports, USB-serial adapters among them. Every port the system lists is announced;
// which ones carry a handheld is for the discovery agents to find out.
class SerialDeviceEnumerator : public DeviceEnumerator<QextPortInfo>
{
    Q_OBJECT
public:
    explicit SerialDeviceEnumerator(QObject *parent = nullptr);

    // Tests read a fixture tree in place of /sys and /dev.
    void setSource(const SysfsSerialPorts &source) { m_source = source; }
    const SysfsSerialPorts &source() const { return m_source; }

protected:
    DevicePort *convertInner(QextPortInfo info) override;
    bool isEqual(QextPortInfo a, QextPortInfo b) override;
    bool hasChanges(QextPortInfo stored) override;
    QList<QextPortInfo> getInnerData() override;
    QStringList hotplugSubsystems() const override { return {QStringLiteral("tty")}; }

private:
    SysfsSerialPorts m_source;
};
