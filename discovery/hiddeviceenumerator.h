#pragma once

#include "discovery/deviceenumerator.h"
#include "discovery/hiddeviceinfo.h"

// The HID devices hidapi lists, less the keyboards, mice and trackpads of two makers that are
// never a handheld. Which of the rest are handhelds is for the discovery agents to find out.
class HIDDeviceEnumerator : public DeviceEnumerator<HIDDeviceInfo>
{
    Q_OBJECT
public:
    static constexpr int ExcludedVendorId = 1118;

    explicit HIDDeviceEnumerator(QObject *parent = nullptr);

    // hidapi's own word for a system without HID devices, which is no failure.
    static bool isNoDevicesError(const QString &error);

protected:
    DevicePort *convertInner(HIDDeviceInfo info) override;
    bool isEqual(HIDDeviceInfo a, HIDDeviceInfo b) override;
    bool hasChanges(HIDDeviceInfo stored) override;
    QList<HIDDeviceInfo> getInnerData() override;
    QStringList hotplugSubsystems() const override { return {QStringLiteral("hidraw")}; }

private:
    bool m_warnedFailure = false;
};
