#include "core/wrappedfile.h"

#include "core/errorprovider.h"

#include <QtDebug>

#include <algorithm>
#include <cstring>

WrappedFile::WrappedFile(QObject *parent) : QIODevice(parent) { }

WrappedFile::~WrappedFile()
{
    if (isOpen())
        close();
}

void WrappedFile::setHeader(const QByteArray &header)
{
    if (isOpen())
        return;
    m_header = header;
}

void WrappedFile::setFooter(const QByteArray &footer)
{
    if (isOpen())
        return;
    m_footer = footer;
}

StatusResult WrappedFile::setDevice(QIODevice *device, qint64 size)
{
    if (m_device)
        disconnect(m_device.data(), &QObject::destroyed, this, &WrappedFile::onDeviceDestroyed);
    m_wrappedSize = size > 0 ? size : 0;
    if (device && !device->isSequential())
        m_wrappedSize = device->size();
    m_device = device;
    if (device) {
        if (!device->parent())
            device->setParent(this);
        // A device owned elsewhere may go first; the stream must not read from a dead object.
        connect(device, &QObject::destroyed, this, &WrappedFile::onDeviceDestroyed);
    }
    if (m_wrappedSize <= 0)
        return ErrorProvider::Helper().Warning(QStringLiteral("CGN_015"), QStringLiteral("WrappedFile"));
    return ErrorProvider::Helper().Success();
}

qint64 WrappedFile::wrappedFileSize() const
{
    // While open, the size fixed by open(): readers ask for the size at every block they take,
    // and each answer from a file would cost system calls.
    if (isOpen())
        return m_footerStart - m_dataStart;
    if (!m_device)
        return 0;
    return m_device->isSequential() ? m_wrappedSize : m_device->size();
}

qint64 WrappedFile::size() const
{
    if (isOpen())
        return m_end;
    return m_header.size() + wrappedFileSize() + m_footer.size();
}

bool WrappedFile::open(OpenMode mode)
{
    if (!m_device) {
        reportNullDevice();
        return false;
    }
    if (!m_device->open(mode)) {
        setErrorString(m_device->errorString());
        return false;
    }
    m_dataStart = m_header.size();
    m_footerStart = m_dataStart + (m_device->isSequential() ? m_wrappedSize : m_device->size());
    m_end = m_footerStart + m_footer.size();
    m_readPos = 0;
    // Unbuffered: the stream's position is the position of the next byte served, which keeps
    // seeking simple and exact.
    return QIODevice::open(mode | QIODevice::Unbuffered);
}

void WrappedFile::close()
{
    if (m_device && m_device->isOpen())
        m_device->close();
    QIODevice::close();
    m_readPos = 0;
}

bool WrappedFile::seek(qint64 pos)
{
    if (!isOpen() || !m_device || pos < 0 || pos > m_end)
        return false;
    const qint64 previous = m_readPos;
    m_readPos = pos;
    if (!positionDevice()) {
        m_readPos = previous;
        return false;
    }
    return QIODevice::seek(pos);
}

// Puts the wrapped device where the stream's position says its next byte comes from.
bool WrappedFile::positionDevice()
{
    const qint64 dataSize = m_footerStart - m_dataStart;
    const qint64 devicePos = std::clamp(m_readPos - m_dataStart, qint64(0), dataSize);
    if (m_device->isSequential())
        return m_device->pos() == devicePos;
    return m_device->seek(devicePos);
}

qint64 WrappedFile::readData(char *data, qint64 maxSize)
{
    if (!m_device) {
        reportNullDevice();
        return -1;
    }
    if (!m_device->isOpen())
        return -1;
    // Straight into the caller's buffer: a large upload passes every byte through here.
    qint64 served = 0;
    while (served < maxSize && m_readPos < m_end) {
        if (m_readPos < m_dataStart) {
            const qint64 n = std::min(maxSize - served, m_dataStart - m_readPos);
            std::memcpy(data + served, m_header.constData() + m_readPos, size_t(n));
            m_readPos += n;
            served += n;
        } else if (m_readPos < m_footerStart) {
            const qint64 wanted = std::min(maxSize - served, m_footerStart - m_readPos);
            const qint64 got = m_device->read(data + served, wanted);
            // Only what the device delivered counts: a short read must not shift the footer.
            if (got > 0) {
                m_readPos += got;
                served += got;
            }
            if (got < wanted)
                break;
        } else {
            const qint64 n = std::min(maxSize - served, m_end - m_readPos);
            std::memcpy(data + served, m_footer.constData() + (m_readPos - m_footerStart), size_t(n));
            m_readPos += n;
            served += n;
        }
    }
    return served > 0 ? served : -1;
}

qint64 WrappedFile::writeData(const char *data, qint64 maxSize)
{
    Q_UNUSED(data)
    Q_UNUSED(maxSize)
    qWarning() << "WrappedFile::writeData: not implemented";
    return -1;
}

void WrappedFile::onDeviceDestroyed()
{
    m_device = nullptr;
    qWarning() << "WrappedFile: device has been destroyed";
}

void WrappedFile::reportNullDevice()
{
    qWarning() << "WrappedFile: device is null";
    setErrorString(QStringLiteral("device is null"));
}
