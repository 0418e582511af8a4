#pragma once

#include "devices/transfers/devicetransferworker.h"

#include <QList>
#include <QPointer>

class HIDDevice;

// Moves a file between the computer and the memory of a Tolvek handheld over its HID link, 32
// bytes per message. Sending takes a "QX" file: headers that each name a device address and a
// length, then each block's data; every block goes to its address with data-write messages.
// Receiving reads a number of bytes from a device address with data-read messages into a file.
class TolvekTransferWorker : public DeviceTransferWorker
{
    Q_OBJECT
public:
    static constexpr int BlockSize = 32;
    // Device addresses are 32-bit: a block may end at, but not pass, the end of that space.
    static constexpr quint64 AddressSpaceEnd = quint64(1) << 32;

    explicit TolvekTransferWorker(HIDDevice *device);

    Q_INVOKABLE void beginSend(QString fileName);
    Q_INVOKABLE void beginReceive(QString fileName, int location, int size);

protected:
    void cancelled() override;
    void deviceFinishedWriting(int expected, int written) override;
    void deviceHasData(int available) override;

private slots:
    void workerFinished(bool success);
    void devicePushed();

private:
    // One header of the file: where its block goes. End addresses are 64-bit so the last block
    // of the address space does not wrap to 0.
    struct WriteInstruction
    {
        quint32 start = 0;
        quint64 end = 0;
        quint32 length = 0;
    };

    StatusResult processHeader();
    void writeNextBlock();
    void requestNextBlock();
    void startInstruction(const WriteInstruction &instruction);
    void failWrongReplySize(int available);

    QPointer<HIDDevice> m_hid;
    QList<WriteInstruction> m_instructions;
    WriteInstruction m_current;
    quint64 m_currentAddress = 0;
    quint64 m_startLocation = 0;
    int m_requestedSize = 0;
    // A message of ours the HID device has accepted and not yet answered.
    bool m_messageInFlight = false;
};
