#pragma once

#include <QIODevice>
#include <QString>

#include <hidapi.h>

// A QIODevice over one hidapi handle. Each read takes at most one input report and never waits
// (the handle is non-blocking), each write hands one output report to the device; both return
// hidapi's own result, -1 on failure. The DeviceIOWorker of the HID device polls it.
class HIDIODevice : public QIODevice
{
    Q_OBJECT
public:
    explicit HIDIODevice(QObject *parent = nullptr);
    // Releases the hidapi handle of a device destroyed while open.
    ~HIDIODevice() override;

    void setDeviceInfo(ushort vendorId, ushort productId, const QString &serialNumber);
    ushort vendorId() const { return m_vendorId; }
    ushort productId() const { return m_productId; }
    QString serialNumber() const { return m_serialNumber; }

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QString hidError() const;

    hid_device *m_handle = nullptr;
    ushort m_vendorId = 0;
    ushort m_productId = 0;
    QString m_serialNumber;
};
