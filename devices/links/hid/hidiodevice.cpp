/*
 * Opens a hidapi handle by vendor id, product id and serial number and presents it as a sequential
 * QIODevice. setDeviceInfo must come before open, which refuses incomplete ids. The owner's reads
 * and writes arrive through QIODevice in readData and writeData, while a reader thread calls
 * readReport directly on the same handle. They all share m_handle, so close must not run while
 * that thread is inside a read.
 */
#include "devices/links/hid/hidiodevice.h"

#include "devices/links/hid/hidapiseam.h"

#include <QDebug>

#include <string>

HIDIODevice::HIDIODevice(QObject *parent) : QIODevice(parent) { }

HIDIODevice::~HIDIODevice()
{
    close();
}

void HIDIODevice::setDeviceInfo(ushort vendorId, ushort productId, const QString &serialNumber)
{
    m_vendorId = vendorId;
    m_productId = productId;
    m_serialNumber = serialNumber;
}

bool HIDIODevice::open(OpenMode mode)
{
    if (m_vendorId == 0 || m_productId == 0 || m_serialNumber.isEmpty()) {
        qWarning() << "HIDIODevice::open device info not set";
        return false;
    }
    const std::wstring serial = m_serialNumber.toStdWString();
    HidapiSeam *hid = HidapiSeam::instance();
    m_handle = hid->open(m_vendorId, m_productId, serial.c_str());
    if (!m_handle) {
        qWarning() << "HIDIODevice::open failed to open hid device at: " << m_vendorId << m_productId << m_serialNumber;
        return false;
    }
    // Reads on the GUI thread must never wait for a report; the reader thread gives its own
    // timeout to every read.
    hid->setNonblocking(m_handle, 1);
    // Unbuffered: each QIODevice read is one hid_read, so one poll takes at most one report.
    QIODevice::open(mode | Unbuffered);
    qDebug() << "HIDIODevice::open following device was opened: " << static_cast<void *>(m_handle);
    return true;
}

void HIDIODevice::close()
{
    // A repeated close, or the destructor after a close, ends here, so the handle is released only
    // once.
    if (!isOpen())
        return;
    HidapiSeam::instance()->close(m_handle);
    m_handle = nullptr;
    QIODevice::close();
}

QString HIDIODevice::hidError() const
{
    const wchar_t *text = HidapiSeam::instance()->error(m_handle);
    return text ? QString::fromWCharArray(text) : QStringLiteral("unknown hidapi error");
}

qint64 HIDIODevice::readData(char *data, qint64 maxSize)
{
    if (!m_handle)
        return -1;
    const int count = HidapiSeam::instance()->read(m_handle, reinterpret_cast<unsigned char *>(data), size_t(maxSize));
    if (count < 0)
        setErrorString(hidError());
    return count;
}

qint64 HIDIODevice::readReport(char *data, qint64 maxSize, int timeoutMs, QString *errorText)
{
    if (!m_handle)
        return -1;
    const int count = HidapiSeam::instance()->readTimeout(m_handle, reinterpret_cast<unsigned char *>(data),
                                                          size_t(maxSize), timeoutMs);
    // The text goes into the caller's string because setErrorString would change QIODevice state
    // from the reader thread.
    if (count < 0 && errorText)
        *errorText = hidError();
    return count;
}

qint64 HIDIODevice::writeData(const char *data, qint64 size)
{
    if (!m_handle)
        return -1;
    // hidapi takes the first byte as the report ID, so the data must begin with it.
    const int count =
        HidapiSeam::instance()->write(m_handle, reinterpret_cast<const unsigned char *>(data), size_t(size));
    if (count < 0)
        setErrorString(hidError());
    return count;
}
