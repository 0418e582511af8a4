/*
 * Acts as the device end of a report exchange. write() records each report it accepts, decodes the
 * full-size ones, updates counters or the paged memory image and queues the answers; readTimeout()
 * hands the queued reports out once they are due. The queue and its condition variable link the
 * writing and the reading thread under m_lock. With a report interval set, timestamps from one
 * clock space the traffic in both directions, so an answer becomes readable only after its request
 * has gone out.
 */
#include "simhiddevice.h"

#include "devices/links/hid/hidmessage.h"

#include <QThread>
#include <QtEndian>

#include <chrono>
#include <cstring>

SimHidDevice::SimHidDevice(const QString &serial, quint16 vendor, quint16 productIdentifier)
    : vendorId(vendor), productId(productIdentifier), serialNumber(serial)
{
    m_clock.start();
}

void SimHidDevice::poke(quint32 address, const QByteArray &bytes)
{
    // Copies page by page, creating zeroed pages on first use. Five bytes at address 4094 put two
    // at the end of page 0 and three at the start of page 1.
    for (int i = 0; i < bytes.size();) {
        const quint32 at = address + quint32(i);
        QByteArray &page = m_pages[at / PageSize];
        if (page.isEmpty())
            page = QByteArray(int(PageSize), '\0');
        const int offset = int(at % PageSize);
        const int n = qMin(bytes.size() - i, int(PageSize) - offset);
        memcpy(page.data() + offset, bytes.constData() + i, size_t(n));
        i += n;
    }
}

QByteArray SimHidDevice::peek(quint32 address, int count) const
{
    // Starts out zeroed, so ranges on pages that were never written read as zeros without creating
    // a page.
    QByteArray bytes(qMax(0, count), '\0');
    for (int i = 0; i < count;) {
        const quint32 at = address + quint32(i);
        const int offset = int(at % PageSize);
        const int n = qMin(count - i, int(PageSize) - offset);
        const auto page = m_pages.constFind(at / PageSize);
        if (page != m_pages.constEnd())
            memcpy(bytes.data() + i, page->constData() + offset, size_t(n));
        i += n;
    }
    return bytes;
}

void SimHidDevice::queueReport(const QByteArray &bytes)
{
    std::lock_guard<std::mutex> locker(m_lock);
    enqueue(bytes);
}

int SimHidDevice::queuedReports() const
{
    std::lock_guard<std::mutex> locker(m_lock);
    return m_outgoing.size();
}

void SimHidDevice::enqueue(const QByteArray &bytes)
{
    Outgoing report;
    report.bytes = bytes;
    if (reportIntervalUs > 0) {
        // A report is due when the present, the previous report's slot and the request's departure
        // have all been reached. With an interval of 1000, a request written at 5000 on an idle
        // line is out at 6000; its first answer is due at 6000 and a second at 7000.
        report.dueUs = qMax(qMax(m_clock.nsecsElapsed() / 1000, m_inFreeUs), m_requestSentUs);
        m_inFreeUs = report.dueUs + reportIntervalUs;
    }
    m_outgoing.append(report);
    m_reportDue.notify_all();
}

void SimHidDevice::reply(const QByteArray &body)
{
    // Counts single replies, not requests: with dropReplies at 1 and two odometer reports, the
    // first is lost and the second still arrives.
    if (dropReplies > 0) {
        --dropReplies;
        return;
    }
    std::lock_guard<std::mutex> locker(m_lock);
    if (splitAt > 0 && splitAt < body.size()) {
        enqueue(body.left(splitAt));
        enqueue(body.mid(splitAt) + QByteArray(splitTailExtra, '\x7f'));
        return;
    }
    enqueue(body);
}

int SimHidDevice::write(const unsigned char *data, size_t length)
{
    if (unplugged || refuseWrites) {
        ++failedWrites;
        return -1;
    }
    if (reportIntervalUs > 0) {
        // The report takes the next free slot on its way out: a write waits while the one
        // before still occupies the line, and an answer can only follow once the report is out.
        const qint64 now = m_clock.nsecsElapsed() / 1000;
        const qint64 start = qMax(now, m_outFreeUs);
        m_outFreeUs = start + reportIntervalUs;
        m_requestSentUs = m_outFreeUs;
        if (start > now)
            QThread::usleep(quint64(start - now));
    }
    const QByteArray report(reinterpret_cast<const char *>(data), int(length));
    reports.append(report);
    // The limit changes only the returned count; the whole report has been recorded and is still
    // acted on.
    const int accepted = writeLimit > 0 ? qMin(writeLimit, int(length)) : int(length);
    if (report.size() < HIDMessage::Size)
        return accepted;

    // Byte 0 is the report id that hidapi puts first, so the command starts at byte 1. It is
    // big-endian, while address and count are little-endian.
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
        dataReads.append({address, count});
        // Limited while still unsigned, so a huge count cannot turn negative. A count of 10 with
        // shortReplyBy at 3 gives 7 bytes, and the length field says 7 unless overrideLength
        // replaces it.
        const int given = qMax(0, int(qMin<quint32>(count, HIDReplyBody::MaxPayload)) - shortReplyBy);
        const qint32 length = overrideLength ? lengthField : given;
        reply(HIDReplyBody::build(command, address, length, peek(address, given)));
        break;
    }
    case HIDMessage::DataWrite: {
        // The count is capped at MaxData, and mid() stops at the end of the report. A data write
        // gets no reply.
        const QByteArray bytes = report.mid(17, int(qMin<quint32>(count, HIDMessage::MaxData)));
        dataWrites.append({address, bytes});
        poke(address, bytes);
        break;
    }
    default:
        break;
    }
    return accepted;
}

int SimHidDevice::takeDue(unsigned char *data, size_t length)
{
    // The caller holds m_lock and has checked that the queue is not empty. The report leaves the
    // queue whole, so bytes beyond length are dropped, not kept for the next read.
    const QByteArray piece = m_outgoing.takeFirst().bytes;
    const int n = qMin(piece.size(), int(length));
    memcpy(data, piece.constData(), size_t(n));
    return n;
}

int SimHidDevice::read(unsigned char *data, size_t length)
{
    return readTimeout(data, length, 0);
}

int SimHidDevice::readTimeout(unsigned char *data, size_t length, int milliseconds)
{
    std::unique_lock<std::mutex> locker(m_lock);
    ++readCalls;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qMax(0, milliseconds));
    for (;;) {
        // Checked before the queue, so an unplugged device fails the read even if reports are
        // still queued.
        if (unplugged) {
            ++failedReads;
            return -1;
        }
        const qint64 now = m_clock.nsecsElapsed() / 1000;
        // Comes before the deadline check, so a zero timeout still collects a report that is
        // already due.
        if (!m_outgoing.isEmpty() && m_outgoing.first().dueUs <= now)
            return takeDue(data, length);
        if (milliseconds >= 0 && std::chrono::steady_clock::now() >= deadline)
            return 0;
        // A wait without a limit runs in stretches of an hour; the loop then simply starts
        // another.
        auto wakeAt = milliseconds >= 0 ? deadline : std::chrono::steady_clock::now() + std::chrono::hours(1);
        // A queued report may be due later than its notification, so the wait must also end at its
        // due time. The loop checks everything again after each wake-up.
        if (!m_outgoing.isEmpty())
            wakeAt = qMin(wakeAt,
                          std::chrono::steady_clock::now() + std::chrono::microseconds(m_outgoing.first().dueUs - now));
        m_reportDue.wait_until(locker, wakeAt);
    }
}
