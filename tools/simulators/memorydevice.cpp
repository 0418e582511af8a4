#include "tools/simulators/memorydevice.h"

#include "core/errorprovider.h"

#include <QTimer>

MemoryLink::MemoryLink(QObject *parent) : QIODevice(parent) { }

void MemoryLink::feed(const QByteArray &data)
{
    m_input.append(data);
    if (!data.isEmpty())
        emit readyRead();
}

QByteArray MemoryLink::takeWritten()
{
    QByteArray taken;
    taken.swap(m_written);
    return taken;
}

qint64 MemoryLink::readData(char *data, qint64 maxSize)
{
    ++m_readCalls;
    if (!m_readFailure.isEmpty()) {
        setErrorString(m_readFailure);
        return -1;
    }
    const qint64 count = qMin<qint64>(maxSize, m_input.size());
    memcpy(data, m_input.constData(), size_t(count));
    m_input.remove(0, int(count));
    return count;
}

qint64 MemoryLink::writeData(const char *data, qint64 maxSize)
{
    if (!m_writeFailure.isEmpty()) {
        setErrorString(m_writeFailure);
        return -1;
    }
    const qint64 count = m_writeLimit > 0 ? qMin<qint64>(maxSize, m_writeLimit) : maxSize;
    const QByteArray bytes(data, int(count));
    m_written.append(bytes);
    m_writes.append(bytes);
    emit bytesWritten(count);
    emit deviceReceived(bytes);
    return count;
}

MemoryDevice::MemoryDevice(QObject *parent) : Device(parent) { }

MemoryLink *MemoryDevice::link()
{
    return static_cast<MemoryLink *>(device());
}

void MemoryDevice::feed(const QByteArray &data)
{
    link()->feed(data);
}

QByteArray MemoryDevice::takeWritten()
{
    QByteArray taken;
    taken.swap(m_written);
    return taken;
}

QIODevice *MemoryDevice::createDevice()
{
    auto *memoryLink = new MemoryLink(this);
    memoryLink->open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    connect(memoryLink, &MemoryLink::deviceReceived, this, &MemoryDevice::answer);
    return memoryLink;
}

StatusResult MemoryDevice::handleOpen(const QString &endPoint)
{
    ++m_openCalls;
    m_lastEndPoint = endPoint;
    device();
    if (!m_openFailure.isNull()) {
        const StatusResult failure = m_openFailure;
        m_openFailure = StatusResult();
        return failure;
    }
    return ErrorProvider::Helper().Success();
}

StatusResult MemoryDevice::handleClose()
{
    ++m_closeCalls;
    if (!m_closeFailure.isNull()) {
        const StatusResult failure = m_closeFailure;
        m_closeFailure = StatusResult();
        return failure;
    }
    return ErrorProvider::Helper().Success();
}

void MemoryDevice::answer(const QByteArray &written)
{
    m_written.append(written);
    m_writes.append(written);
    if (!m_responder)
        return;
    const QByteArray reply = m_responder(written);
    if (reply.isEmpty())
        return;
    // The answer arrives on a later turn of the event loop, as a real device's would.
    QPointer<MemoryLink> target = link();
    QTimer::singleShot(0, this, [target, reply]() {
        if (target)
            target->feed(reply);
    });
}
