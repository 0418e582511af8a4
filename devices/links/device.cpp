/*
 * Drives a connection over a QIODevice, the link, that createDevice() supplies when first needed.
 * The flags m_isOpen and m_isClosing decide whether open() and close() are accepted, and
 * closeFinished() completes a close. Incoming bytes go from the link's readyRead through
 * deviceReadyRead() and handleDeviceRead() into m_buffer, and pushedBuffer announces them. The
 * read methods then take bytes from m_buffer by length, tag or pattern without waiting, so a
 * caller that finds too little has to try again after a later push.
 */
#include "devices/links/device.h"

#include "core/errorprovider.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QIODevice>
#include <QRegExp>
#include <QTimer>

Device::Device(QObject *parent) : QObject(parent) { }

Device::~Device() = default;

// Creates the link on demand, so even asking for the available bytes can create one. The result is
// null when createDevice() gives none, which callers here check.
QIODevice *Device::device()
{
    if (!m_link) {
        qDebug() << "Device: no underlying IODevice, so we are creating one.";
        QIODevice *link = createDevice();
        m_link = link;
        if (link)
            connectDeviceSignals(link);
    }
    return m_link.data();
}

// Queued, so the slots run from the event loop and not inside the link's own signal. Several
// notifications can therefore be waiting when the first one is handled.
void Device::connectDeviceSignals(QIODevice *link)
{
    connect(link, &QIODevice::readyRead, this, &Device::deviceReadyRead, Qt::QueuedConnection);
    connect(link, &QIODevice::bytesWritten, this, &Device::deviceWrote, Qt::QueuedConnection);
    connect(link, &QIODevice::aboutToClose, this, &Device::deviceAboutToClose, Qt::QueuedConnection);
}

StatusResult Device::open(const QString &endPoint)
{
    if (!m_isOpen && !m_isClosing) {
        const StatusResult result = handleOpen(endPoint);
        if (!result.isSuccessful()) {
            m_isOpen = false;
            reportError(result, false);
            return ErrorProvider::Helper().Warning(QStringLiteral("CCO_003"), QStringLiteral("Device::open"),
                                                   {endPoint}, result);
        }
        m_endPoint = endPoint;
        m_isOpen = true;
        if (endPoint.isEmpty())
            qDebug() << "Device::endPoint of device to open-> " << endPoint;
        // Deferred to the event loop, so the caller has the result of open() before opened is
        // emitted. An asynchronous open is not announced here.
        if (!openIsAsyncronous())
            QTimer::singleShot(0, this, &Device::opened);
        return ErrorProvider::Helper().Success();
    }
    // Reached when already open or still closing. The warning carries true for the first case and
    // false for the second, as close() clears m_isOpen when it starts.
    m_isOpen = m_isOpen && !m_isClosing;
    return ErrorProvider::Helper().Warning(QStringLiteral("CCO_001"), QStringLiteral("Device::open"), {m_isOpen});
}

StatusResult Device::close()
{
    if (m_isOpen && !m_isClosing) {
        // Both flags change before handleClose() runs: a nested close() is then refused, and
        // closeFinished() is accepted even if it is called from inside handleClose().
        m_isClosing = true;
        m_isOpen = false;
        const StatusResult result = handleClose();
        if (!result.isSuccessful()) {
            reportError(result, false);
            return ErrorProvider::Helper().Warning(QStringLiteral("CCO_004"), QStringLiteral("Device::close"), {},
                                                   result);
        }
        if (!closeIsAsynchronous())
            QTimer::singleShot(0, this, &Device::closeFinished);
        return ErrorProvider::Helper().Success();
    }
    return ErrorProvider::Helper().Warning(QStringLiteral("CCO_005"), QStringLiteral("Device::close"),
                                           {m_isOpen, m_isClosing});
}

void Device::closeFinished()
{
    if (!m_isClosing) {
        qWarning() << "Device: attempted to finish closing while not closing";
        return;
    }
    m_endPoint.clear();
    // Cleared before closed is emitted, so a receiver may call open() again straight away.
    m_isClosing = false;
    if (m_link) {
        if (m_deleteOnClose)
            QTimer::singleShot(0, this, &QObject::deleteLater);
        // Unless the link serves every open, the old one stays a child until the device goes
        // and the next open makes a new one.
        if (!linkOutlivesClose())
            m_link.clear();
    }
    emit closed();
}

void Device::write(const QString &text)
{
    write(text.toLatin1());
}

void Device::write(const QByteArray &data)
{
    // Stamped before the bytes are handed over, on the same precise monotonic clock as
    // m_lastArrivalNs, so the two can be compared.
    m_lastDepartureNs = QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
    handleDeviceWrite(data);
}

qint64 Device::getDeviceBytesAvailable()
{
    QIODevice *link = device();
    return link ? link->bytesAvailable() : 0;
}

void Device::handleDeviceWrite(const QByteArray &data)
{
    if (QIODevice *link = device())
        link->write(data);
}

QByteArray Device::handleDeviceRead()
{
    QByteArray result;
    QIODevice *link = device();
    if (!link)
        return result;
    // A link that keeps announcing bytes it cannot deliver would spin here for ever; stop after
    // the first read that brings nothing.
    qint64 available;
    while ((available = getDeviceBytesAvailable()) >= 1) {
        const QByteArray piece = link->read(available);
        result.append(piece);
        // A short read is only warned about as long as it brought something; the loop then asks
        // again for what is left.
        if (piece.size() < available) {
            qWarning() << "Error:" << link->errorString();
            if (piece.isEmpty())
                break;
        }
    }
    return result;
}

void Device::deviceReadyRead()
{
    // One call drains everything the link has, so a notification queued behind it may find nothing
    // left. That is normal and must not push an empty block.
    if (getDeviceBytesAvailable() <= 0)
        return;
    const QByteArray data = handleDeviceRead();
    if (data.isEmpty())
        qWarning() << "Device::deviceReadyRead(): handleDeviceRead resulted in an empty QByteArray";
    pushDataToBuffer(data);
}

void Device::deviceWrote(qint64 count)
{
    emit wrote(int(count));
}

void Device::deviceAboutToClose() { }

void Device::pushDataToBuffer(const QByteArray &data)
{
    if (data.isEmpty())
        qWarning() << "Device::pushDataToBuffer: data to push is empty, but moving along like everything is ok.";
    // The time and the bytes are in place before the signal, so receivers can read the buffer at
    // once.
    m_lastArrivalNs = QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
    m_buffer.append(data);
    emit pushedBuffer();
}

// The error goes out before any close. As close() clears m_isOpen first, an error reported with
// close set during handleClose() does not start a second close.
void Device::reportError(const StatusResult &result, bool close)
{
    emit errorOccurred(result);
    if (close && m_isOpen)
        this->close();
}

// Text ends at the first zero byte: the bytes "ab", zero, "cd" give "ab".
QString Device::latin1Text(const QByteArray &bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? bytes : bytes.left(zero));
}

// Takes what is there when the buffer is shorter: asking for 5 bytes of "abc" returns "abc" and
// empties it. Zero or a negative length takes nothing.
QByteArray Device::readWithLength(qint64 length)
{
    const int count = int(length);
    if (count <= 0)
        return QByteArray();
    const QByteArray taken = m_buffer.left(count);
    m_buffer.remove(0, taken.size());
    return taken;
}

QByteArray Device::readAll()
{
    QByteArray taken;
    // Swapping hands over the bytes without copying and leaves the buffer empty.
    taken.swap(m_buffer);
    return taken;
}

QByteArray Device::peekBuffer()
{
    return m_buffer;
}

QString Device::peekBufferString()
{
    return latin1Text(m_buffer);
}

// The tag leaves the buffer whether or not it is returned: with "ab;cd" and tag ";", the result is
// "ab" or "ab;" and "cd" remains. Without the tag the buffer stays untouched. An empty result can
// also mean that the tag stood at the very front.
QByteArray Device::readUntilTag(const QByteArray &tag, bool includeTag)
{
    const int at = m_buffer.indexOf(tag);
    if (at < 0)
        return QByteArray();
    const QByteArray taken = m_buffer.left(includeTag ? at + tag.size() : at);
    m_buffer.remove(0, at + tag.size());
    return taken;
}

QString Device::readUntilTag(const QString &tag, bool includeTag)
{
    return latin1Text(readUntilTag(tag.toLatin1(), includeTag));
}

// A missing tag does not mean waiting for more: the whole buffer is handed over and emptied.
QByteArray Device::readUntilTagOrAll(const QByteArray &tag, bool includeTag)
{
    if (m_buffer.indexOf(tag) < 0)
        return readAll();
    return readUntilTag(tag, includeTag);
}

bool Device::takeMatch(const QString &pattern, QString *match, QStringList *captures)
{
    // Positions in the text equal positions in the buffer: Latin-1 maps one byte to one character.
    QRegExp expression(pattern, Qt::CaseSensitive, QRegExp::RegExp2);
    // The searched text stops at the first zero byte, so a match behind one is not found.
    const int at = expression.indexIn(latin1Text(m_buffer), 0);
    if (at < 0)
        return false;
    if (match)
        *match = expression.cap(0);
    if (captures) {
        // Group 0, the whole match, is left out; captures are appended to what the list already
        // holds.
        for (int i = 1; i <= expression.captureCount(); ++i)
            captures->append(expression.cap(i));
    }
    // Drops the text before the match too: for "xx12;yy" and a pattern of digits, at is 2 and the
    // length 2, so 4 bytes go and ";yy" remains.
    m_buffer.remove(0, at + expression.matchedLength());
    return true;
}

QString Device::readStringWithPattern(const QString &pattern)
{
    QString match;
    takeMatch(pattern, &match, nullptr);
    return match;
}

// An empty list means no match or a pattern without groups; in the second case the matched text
// has still been removed from the buffer.
QStringList Device::readStringCapturesWithPattern(const QString &pattern)
{
    QStringList captures;
    takeMatch(pattern, nullptr, &captures);
    return captures;
}

void Device::flushBuffer()
{
    qDebug() << "Device::flushBuffer";
    m_buffer.clear();
}
