#include "devices/transfers/devicefileworker.h"

#include "core/errorprovider.h"
#include "core/wrappedfile.h"

#include <QFile>
#include <QTimer>
#include <QtDebug>
#include <QtEndian>

const QByteArray DeviceFileWorker::EndMarker = QByteArrayLiteral("[qorend]");

namespace {
const int SizePrefixBytes = 4;
} // namespace

DeviceFileWorker::DeviceFileWorker(Device *device) : DeviceTransferWorker(device) { }

TStatusResult<QIODevice *> DeviceFileWorker::createFileDevice(QString fileName)
{
    if (direction() != FileTransfer::Send)
        return DeviceTransferWorker::createFileDevice(fileName);
    auto *stream = new WrappedFile();
    const StatusResult wrapped = stream->setDevice(new QFile(fileName), -1);
    if (wrapped.isFailure()) {
        delete stream;
        return ErrorProvider::Helper().TWarning<QIODevice *>(wrapped.errorCode(), QStringLiteral("DeviceFileWorker"),
                                                             {}, wrapped);
    }
    QByteArray size(SizePrefixBytes, '\0');
    qToLittleEndian<qint32>(qint32(stream->wrappedFileSize()), size.data());
    stream->setHeader(size);
    stream->setFooter(EndMarker);
    TStatusResult<QIODevice *> result(ErrorProvider::Helper().Success(), stream);
    result.setResultObject(stream);
    return result;
}

bool DeviceFileWorker::beginSend(QString fileName)
{
    if (direction() != FileTransfer::NoDirection || isFinishing()) {
        qWarning() << "DeviceFileWorker: a worker transfers one file only; beginSend ignored for" << fileName;
        return false;
    }
    setDirection(FileTransfer::Send);
    if (openFile(fileName).isFailure())
        return false;
    setTotalSize(fileSize());
    if (fileSize() == 0)
        return false;
    send();
    return true;
}

void DeviceFileWorker::send()
{
    if (isFinishing())
        return;
    if (fileAtEnd()) {
        // Every send ends here once the whole file is out: the line says so for a diagnosis, and
        // names no problem.
        qDebug() << "DeviceFileWorker: file is at end earlier than expected, but things may be fine so we are "
                    "finishing with success";
        finishWithSuccess(-1);
        return;
    }
    const QByteArray packet = readFromFile(m_sendPacketSize);
    if (packet.isEmpty()) {
        finishWithFailure(
            ErrorProvider::Helper().Warning(QStringLiteral("DTW_002"), QStringLiteral("DeviceFileWorker:send")), -1);
        return;
    }
    writeToDevice(packet);
}

void DeviceFileWorker::deviceFinishedWriting(int expected, int actual)
{
    Q_UNUSED(expected)
    Q_UNUSED(actual)
    if (direction() != FileTransfer::Send || isFinishing())
        return;
    if (m_sendPacketDelay != 0)
        QTimer::singleShot(m_sendPacketDelay, this, &DeviceFileWorker::send);
    else
        send();
}

StatusResult DeviceFileWorker::beginReceiveWithSize(QString fileName, qint64 expectedSize)
{
    return beginReceive(fileName, QByteArray(), expectedSize, false);
}

StatusResult DeviceFileWorker::beginReceiveContainsSize(QString fileName, bool containsSize)
{
    return beginReceive(fileName, QByteArray(), -1, containsSize);
}

StatusResult DeviceFileWorker::beginReceiveWithMarker(QString fileName, QString endMarker, bool containsSize)
{
    return beginReceive(fileName, endMarker.toLatin1(), -1, containsSize);
}

StatusResult DeviceFileWorker::beginReceiveWithMarker(QString fileName, QByteArray endMarker, bool containsSize)
{
    return beginReceive(fileName, endMarker, -1, containsSize);
}

StatusResult DeviceFileWorker::beginReceive(QString fileName, QByteArray endMarker, qint64 expectedSize,
                                            bool containsSize)
{
    const ErrorProviderHelper errors = ErrorProvider::Helper();
    if (direction() != FileTransfer::NoDirection || isFinishing()) {
        qWarning() << "DeviceFileWorker: a worker transfers one file only; beginReceive ignored for" << fileName;
        return errors.Warning(QStringLiteral("DFW_001"), QStringLiteral("DeviceFileWorker::beginReceive"), {fileName});
    }
    setDirection(FileTransfer::Receive);
    setTotalSize(expectedSize < 0 ? -1 : expectedSize);
    m_marker = endMarker;
    m_containsSize = containsSize;
    const StatusResult opened = openFile(fileName);
    if (opened.isFailure())
        return errors.Warning(QStringLiteral("DFW_001"), QStringLiteral("DeviceFileWorker::beginReceive"), {fileName},
                              opened);
    if (deviceBytesAvailable() > 0)
        deviceHasData(int(deviceBytesAvailable()));
    return errors.Success();
}

void DeviceFileWorker::deviceHasData(int available)
{
    Q_UNUSED(available)
    if (direction() != FileTransfer::Receive)
        return;
    while (!isFinishing() && receiveStep()) { }
}

void DeviceFileWorker::failReceive(const QString &code, const QVariantList &args)
{
    finishWithFailure(ErrorProvider::Helper().Warning(code, QStringLiteral("DeviceFileWorker:deviceHasData"), args),
                      -1);
}

// One step of receiving; true when it consumed bytes and another step may follow.
bool DeviceFileWorker::receiveStep()
{
    // The sender may send exactly the file and nothing more: the size is reached with the last
    // byte, and no further push will come to notice it.
    if (totalSize() >= 0 && m_marker.isEmpty() && (!m_containsSize || m_sizeRead) && transferred() >= totalSize()) {
        finishWithSuccess(-1);
        return false;
    }
    const qint64 available = deviceBytesAvailable();
    if (available <= 0)
        return false;

    if (m_containsSize && !m_sizeRead) {
        // The size may arrive in pieces; nothing is taken until all four bytes are there.
        if (available < SizePrefixBytes)
            return false;
        const QByteArray prefix = readFromDevice(SizePrefixBytes);
        const qint32 size = qFromLittleEndian<qint32>(prefix.constData());
        m_sizeRead = true;
        // Only a positive value is the total size. A sender with nothing to give sends 0: the end
        // marker then ends the file, or, without a marker, the file is empty and complete.
        if (size > 0) {
            setTotalSize(size);
            return true;
        }
        if (size == 0 && m_marker.isEmpty()) {
            finishWithSuccess(-1);
            return false;
        }
        if (size < 0 && m_marker.isEmpty()) {
            qWarning() << "DeviceFileWorker: the size before the data is negative:" << size;
            failReceive(QStringLiteral("DTW_009"), {fileName(), size});
            return false;
        }
        return true;
    }

    if (totalSize() < 0 && m_marker.isEmpty()) {
        failReceive(QStringLiteral("DFW_001"), {});
        return false;
    }

    if (totalSize() >= 0) {
        const qint64 missing = totalSize() - transferred();
        if (missing > 0) {
            // Never past the announced size: what follows belongs to the next reader.
            writeToFile(readFromDevice(int(qMin(available, missing))));
            return true;
        }
        // With a known size the marker must follow the data at once.
        const QByteArray head = device() ? device()->peekBuffer().left(m_marker.size()) : QByteArray();
        if (!m_marker.startsWith(head)) {
            qWarning() << "DeviceFileWorker: expected the end marker after" << totalSize() << "bytes, got" << head;
            failReceive(QStringLiteral("DTW_015"), {totalSize(), QStringLiteral(">%1").arg(totalSize())});
            return false;
        }
        if (head.size() < m_marker.size())
            return false;
        readFromDevice(m_marker.size());
        m_markerFound = true;
        finishWithSuccess(-1);
        return false;
    }

    // End by marker alone: everything before the marker is the file.
    const QByteArray buffered = device() ? device()->peekBuffer() : QByteArray();
    const int at = buffered.indexOf(m_marker);
    if (at >= 0) {
        if (at > 0)
            writeToFile(readFromDevice(at));
        readFromDevice(m_marker.size());
        m_markerFound = true;
        finishWithSuccess(-1);
        return false;
    }
    // Bytes that cannot be the start of a marker go to the file now; the tail waits for more.
    const int safe = buffered.size() - (m_marker.size() - 1);
    if (safe > 0)
        writeToFile(readFromDevice(safe));
    return false;
}
