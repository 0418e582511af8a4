#include "simhiddevice.h"

#include "devices/links/hid/hidmessage.h"

#include <QtEndian>

#include <cstring>

SimHidDevice::SimHidDevice(const QString &serial, quint16 vendor, quint16 productIdentifier)
    : vendorId(vendor), productId(productIdentifier), serialNumber(serial)
{
}

void SimHidDevice::poke(quint32 address, const QByteArray &bytes)
{
    for (int i = 0; i < bytes.size(); ++i)
        m_memory.insert(address + quint32(i), bytes.at(i));
}

QByteArray SimHidDevice::peek(quint32 address, int count) const
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(m_memory.value(address + quint32(i), '\0'));
    return bytes;
}

void SimHidDevice::reply(const QByteArray &body)
{
    if (dropReplies > 0) {
        --dropReplies;
        return;
    }
    if (splitAt > 0 && splitAt < body.size()) {
        m_outgoing.append(body.left(splitAt));
        m_outgoing.append(body.mid(splitAt) + QByteArray(splitTailExtra, '\x7f'));
        return;
    }
    m_outgoing.append(body);
}

int SimHidDevice::write(const unsigned char *data, size_t length)
{
    if (unplugged || refuseWrites) {
        ++failedWrites;
        return -1;
    }
    const QByteArray report(reinterpret_cast<const char *>(data), int(length));
    reports.append(report);
    const int accepted = writeLimit > 0 ? qMin(writeLimit, int(length)) : int(length);
    if (report.size() < HIDMessage::Size)
        return accepted;

    const quint32 command = qFromBigEndian<quint32>(report.constData() + 1);
    const quint32 address = qFromLittleEndian<quint32>(report.constData() + 5);
    const quint32 count = qFromLittleEndian<quint32>(report.constData() + 13);
    switch (command) {
    case HIDMessage::Ping:
        reply(HIDReplyBody::build(command, 0, 4, "PONG"));
        break;
    case HIDMessage::DeviceInfo:
        reply(HIDReplyBody::build(command, 0, infoText.size(), infoText));
        break;
    case HIDMessage::ResetRounds:
        ++resetRoundsCount;
        reply(HIDReplyBody::build(command, 0, 0, QByteArray()));
        break;
    case HIDMessage::Reset:
        ++resetCount;
        reply(HIDReplyBody::build(command, 0, 0, QByteArray()));
        break;
    case HIDMessage::ClearMembership:
        ++clearMembershipCount;
        reply(HIDReplyBody::build(command, 0, 0, QByteArray()));
        break;
    case HIDMessage::ResetOdometer:
        ++resetOdometerCount;
        reply(HIDReplyBody::build(command, 0, 0, QByteArray()));
        break;
    case HIDMessage::OdometerData:
        for (const QByteArray &piece : qAsConst(odometerReports))
            reply(HIDReplyBody::build(command, 0, piece.size(), piece));
        break;
    case HIDMessage::DataRead: {
        dataReads.append({ address, count });
        const int given = qMax(0, int(qMin<quint32>(count, HIDReplyBody::MaxPayload)) - shortReplyBy);
        const qint32 length = overrideLength ? lengthField : given;
        reply(HIDReplyBody::build(command, address, length, peek(address, given)));
        break;
    }
    case HIDMessage::DataWrite: {
        const QByteArray bytes = report.mid(17, int(qMin<quint32>(count, HIDMessage::MaxData)));
        dataWrites.append({ address, bytes });
        poke(address, bytes);
        break;
    }
    default:
        break;
    }
    return accepted;
}

int SimHidDevice::read(unsigned char *data, size_t length)
{
    ++readCalls;
    if (unplugged) {
        ++failedReads;
        return -1;
    }
    if (m_outgoing.isEmpty())
        return 0;
    QByteArray piece = m_outgoing.takeFirst();
    const int n = qMin(piece.size(), int(length));
    memcpy(data, piece.constData(), size_t(n));
    return n;
}
