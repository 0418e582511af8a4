/*
 * Plays the device side of a USB exchange in memory: a control transfer picks its reply by request
 * number, and bulk data is gathered until the write is ended and judged. Control and bulk
 * transfers both look for a forced status before they do their normal work. A write begins with
 * its header command, which empties what was gathered before, goes on with bulk packets, and ends
 * with a request that compares size and CRC with that header unless a scripted reply takes over.
 */
#include "simusbdevice.h"

#include "devices/transfers/crc16modbus.h"
#include "devices/transfers/readfileheader.h"
#include "devices/transfers/writefileheader.h"

#include <QtEndian>

SimUsbDevice::SimUsbDevice(const QString &serial, quint16 vendor, quint16 product)
    : vendorId(vendor), productId(product), serialNumber(serial)
{
}

QList<quint8> SimUsbDevice::requestsSeen() const
{
    QList<quint8> seen;
    for (const ControlRecord &record : controls)
        seen.append(record.request);
    return seen;
}

int SimUsbDevice::count(quint8 request) const
{
    int n = 0;
    for (const ControlRecord &record : controls)
        n += record.request == request ? 1 : 0;
    return n;
}

libusb_device_descriptor SimUsbDevice::descriptor() const
{
    libusb_device_descriptor d{};
    d.bLength = LIBUSB_DT_DEVICE_SIZE;
    d.bDescriptorType = LIBUSB_DT_DEVICE;
    d.bcdUSB = 0x0200;
    d.bMaxPacketSize0 = 64;
    d.idVendor = vendorId;
    d.idProduct = productId;
    d.iManufacturer = 1;
    d.iProduct = ProductStringIndex;
    d.iSerialNumber = SerialStringIndex;
    d.bNumConfigurations = 1;
    return d;
}

// Uses up one scripted status of this key; with none left the transfer goes through. A COMPLETED
// entry thus works as a skip: COMPLETED, then STALL, lets the first transfer pass and fails the
// second.
int SimUsbDevice::takeForced(int key)
{
    auto it = forcedStatus.find(key);
    if (it == forcedStatus.end() || it->isEmpty())
        return LIBUSB_TRANSFER_COMPLETED;
    return it->takeFirst();
}

QByteArray SimUsbDevice::endWriteStatus()
{
    if (m_endWriteIndex < endWriteSequence.size())
        return QByteArray(1, static_cast<char>(endWriteSequence.at(m_endWriteIndex++)));
    if (endWriteReply >= 0)
        return QByteArray(1, static_cast<char>(endWriteReply));
    QScopedPointer<WriteFileHeader> header(WriteFileHeader::fromData(writeHeader));
    // The length test comes first, so a short or empty header gets 2 without its size field being
    // looked at.
    if (writeHeader.size() < WriteFileHeader::Size || header->size() != quint32(received.size()))
        return QByteArray(1, 2);
    if (header->CRC() != Crc16Modbus::checksum(received))
        return QByteArray(1, 3);
    return QByteArray(1, 0);
}

int SimUsbDevice::control(const ControlRecord &record, QByteArray *reply)
{
    // Recorded ahead of any fault, so a transfer forced to fail still counts as seen; it returns
    // before the switch and uses up no sequence entry.
    controls.append(record);
    const int forced = takeForced(record.request);
    if (forced != LIBUSB_TRANSFER_COMPLETED)
        return forced;

    QByteArray answer;
    if (!(record.requestType & LIBUSB_ENDPOINT_IN)) {
        if (record.request == WriteFile) {
            writeHeader = record.data;
            received.clear();
            bulkPackets.clear();
        }
        *reply = QByteArray();
        return LIBUSB_TRANSFER_COMPLETED;
    }

    switch (record.request) {
    case ReadDeviceInfoHeader:
    case ReadRoundsHeader:
    case ReadCourseListHeader:
    case ReadOdometerHeader:
    case ReadUserCoursesHeader:
    case ReadPrefsHeader:
    case ReadLogsHeader:
    case ReadClubsHeader: {
        ReadFileHeader header;
        header.setSize(announcedSize >= 0 ? quint32(announcedSize) : quint32(readFile.size()));
        // The CRC stays that of the real file even when another size is announced.
        header.setCRC(Crc16Modbus::checksum(readFile));
        answer = header.toData();
        break;
    }
    case ReadPacketData: {
        // Blocks count from 0: of a 100-byte file, value 0 gives 63 bytes, value 1 the last 37 and
        // value 2 nothing.
        answer = readFile.mid(record.value * ReplySize, ReplySize);
        break;
    }
    case ReadDeviceReadyToRec:
        answer = QByteArray(
            1, static_cast<char>(m_readyIndex < readySequence.size() ? readySequence.at(m_readyIndex++) : 1));
        break;
    case GetWriteStatus:
        answer = QByteArray(1,
                            static_cast<char>(m_writeStatusIndex < writeStatusSequence.size()
                                                  ? writeStatusSequence.at(m_writeStatusIndex++)
                                                  : 0));
        break;
    case EndWriteFile:
        answer = endWriteStatus();
        break;
    case EndReadFile:
        answer = QByteArray(1, 0);
        break;
    default:
        answer = replies.value(record.request, QByteArray(1, 0));
        break;
    }
    // A reply set here wins over the switch, though a sequence read there has already moved on;
    // emptyReplies wins over both.
    if (replies.contains(record.request))
        answer = replies.value(record.request);
    if (emptyReplies.contains(record.request))
        answer.clear();
    // A device pads a short reply to the size asked for; an empty reply stays empty.
    if (!answer.isEmpty() && answer.size() < record.length)
        answer.append(QByteArray(record.length - answer.size(), '\0'));
    // Cut after the padding, which would otherwise fill the short block up again.
    if (record.request == ReadPacketData && shortBlocks.contains(record.value))
        answer.truncate(shortBlocks.value(record.value));
    *reply = answer.left(record.length);
    return LIBUSB_TRANSFER_COMPLETED;
}

int SimUsbDevice::bulkOut(const QByteArray &data)
{
    const int forced = takeForced(BulkKey);
    if (forced != LIBUSB_TRANSFER_COMPLETED)
        return forced;
    bulkPackets.append(data.size());
    received.append(data);
    return LIBUSB_TRANSFER_COMPLETED;
}
