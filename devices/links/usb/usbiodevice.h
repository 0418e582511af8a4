#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QSet>

#include <libusb.h>

#include <memory>

// A QIODevice over one libusb handle of the vendor's USB interface. Writes never go through
// QIODevice: callers submit asynchronous control and bulk transfers, each with a tag of their
// choosing, and learn of each completion through transferEnded. Only data that came from the
// device reaches the read buffer.
class UsbIODevice : public QIODevice
{
    Q_OBJECT
public:
    static constexpr int MaxControlData = 63;

    explicit UsbIODevice(QObject *parent = nullptr);
    ~UsbIODevice() override;

    void setDeviceInfo(quint16 vendorId, quint16 productId, const QString &serialNumber);
    quint16 vendorId() const { return m_vendorId; }
    quint16 productId() const { return m_productId; }
    QString serialNumber() const { return m_serialNumber; }

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

    // 1 when submitted, -1 when refused or failed.
    int controlTransfer(quint8 requestType, quint8 request, quint16 value, quint16 index, const QByteArray &data,
                        quint16 length, unsigned int timeout, int tag = 0);
    // The data size when submitted, -1 when the submission failed.
    int bulkTransfer(quint8 endpoint, const QByteArray &data, unsigned int timeout, int tag = 0);

    int transfersInFlight() const { return m_inFlight.size(); }
    // The libusb status of the last transfer that did not complete.
    int lastFailedStatus() const { return m_lastFailedStatus; }

    // The text a failed transfer leaves as the error string.
    static QString statusText(int status);
    // Longest wait for cancelled transfers to call back when closing.
    static constexpr int CloseDrainMs = 1000;
    // True while open, and after a close until the cancelled transfers have all called back and
    // the handle is released.
    bool holdsHandle() const;
    // Cancelled transfers of a closed link that have not called back yet.
    int transfersStillEnding() const;

signals:
    void transferFailed();
    // A close deferred by transfers in flight has released the handle.
    void handleReleased();
    // Every transfer ends here exactly once, with its tag and libusb status.
    void transferEnded(int tag, int status, qint64 actualLength);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    struct HandleState;
    struct Ticket;
    static void LIBUSB_CALL transferCallback(libusb_transfer *transfer);
    void finishTransfer(libusb_transfer *transfer, int tag);
    int submit(libusb_transfer *transfer, int tag);
    libusb_transfer *allocateTransfer(const QByteArray &bytes);

    libusb_device_handle *m_handle = nullptr;
    std::shared_ptr<HandleState> m_handleState;
    // The state of a closed handle whose cancelled transfers are still on their way back.
    std::shared_ptr<HandleState> m_heldState;
    QSet<Ticket *> m_inFlight;
    quint16 m_vendorId = 0;
    quint16 m_productId = 0;
    QString m_serialNumber;
    QByteArray m_buffer;
    int m_lastFailedStatus = LIBUSB_TRANSFER_COMPLETED;
};
