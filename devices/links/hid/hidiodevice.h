#pragma once

#include <QIODevice>
#include <QString>

#include <hidapi.h>

// A QIODevice over one hidapi handle. Each read takes at most one input report and never waits
// (the handle is non-blocking), each write hands one output report to the device; both return
// hidapi's own result, -1 on failure. hidapi offers no descriptor to watch, so the HID device's
// DeviceIOWorker waits for reports on a thread of its own through readReport.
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

    // One input report, waiting up to timeoutMs for it: the count, 0 when none came, -1 on
    // failure with hidapi's text in *errorText. Safe on another thread beside the owner's
    // writes, as long as the port stays open meanwhile; touches no QIODevice state.
    qint64 readReport(char *data, qint64 maxSize, int timeoutMs, QString *errorText);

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
