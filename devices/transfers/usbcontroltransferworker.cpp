/*
 * Receives one file over USB control requests as a chain in which each reply triggers the next
 * request. beginReceive() opens the local file and asks for the header; requestCompleted() then
 * judges each reply according to m_state, and next() picks the following request after a short
 * pause. Two fields carry the exchange: m_state says what the reply means, and m_waitingFor says
 * which completion is accepted at all. Every failure raised here goes through fail(), which resets
 * both before ending the transfer.
 */
#include "devices/transfers/usbcontroltransferworker.h"

#include "core/errorprovider.h"
#include "devices/transfers/readfileheader.h"

#include <QDebug>
#include <QTimer>

UsbControlTransferWorker::UsbControlTransferWorker(UsbDevice *device) : DeviceTransferWorker(device), m_usb(device)
{
    // Direct connections run the slots inside the device's emit, so the reply is read before the
    // device goes on to anything else.
    if (device) {
        connect(device, &UsbDevice::requestCompleted, this, &UsbControlTransferWorker::requestCompleted,
                Qt::DirectConnection);
        connect(device, &UsbDevice::commandCompleted, this, &UsbControlTransferWorker::commandCompleted,
                Qt::DirectConnection);
    }
}

void UsbControlTransferWorker::fail(const QString &code, const QString &source, const QVariantList &args)
{
    m_waitingFor = UsbDevice::NO_REQUEST;
    m_state = Idle;
    finishWithFailure(ErrorProvider::Helper().Warning(code, source, args), -1);
}

// Both the flush and m_waitingFor must come before writeRequest(): a completion delivered during
// that call would otherwise be dropped as unexpected, or its reply flushed away.
void UsbControlTransferWorker::sendRequest(UsbDevice::RequestType request, quint16 value)
{
    if (!m_usb)
        return;
    // Whatever an earlier exchange left behind must not be read as this request's reply.
    m_usb->flushBuffer();
    m_waitingFor = request;
    // A refused request is reported by the device through errorOccurred, which ends the transfer.
    m_usb->writeRequest(request, value, 0);
}

void UsbControlTransferWorker::beginReceive(QString fileName, UsbDevice::RequestType requestType)
{
    setDirection(FileTransfer::Receive);
    if (!openFile(fileName).isSuccessful())
        return;
    qDebug() << "UsbControlTransferWorker::beginReceive with ehader request:" << int(requestType);
    // The state is set before the request goes out, because the completion may arrive while
    // sendRequest() is still running.
    m_state = HeaderRequested;
    sendRequest(requestType, 0);
}

void UsbControlTransferWorker::requestCompleted(UsbDevice::RequestType requestType)
{
    if (requestType != m_waitingFor || isFinishing() || !m_usb)
        return;
    // Cleared at once, so a repeated completion of the same request cannot be taken for a second
    // block.
    m_waitingFor = UsbDevice::NO_REQUEST;
    switch (m_state) {
    case HeaderRequested: {
        const QByteArray reply = m_usb->readBlock();
        if (reply.size() < ReadFileHeader::Size) {
            fail(QStringLiteral("DTW_013"), QStringLiteral("UsbControlTransferWorker::requestCompleted"),
                 {ReadFileHeader::Size, reply.size()});
            return;
        }
        const ReadFileHeader header = ReadFileHeader::fromData(reply);
        // An empty file ends here, with neither a block request nor END_READ_FILE.
        if (header.size() == 0) {
            m_state = Idle;
            finishWithSuccess(-1);
            return;
        }
        if (qint64(header.size()) > MaxFileSize) {
            // Blocks past index 65535 would wrap to block 0 and overwrite the file's start.
            qWarning() << "UsbControlTransferWorker: file of" << header.size() << "bytes is larger than" << MaxFileSize
                       << "bytes that block indexes can reach";
            fail(QStringLiteral("DTW_009"), QStringLiteral("UsbControlTransferWorker::requestCompleted"),
                 {0, qint64(header.size())});
            return;
        }
        setTotalSize(header.size());
        m_blockIndex = 0;
        m_state = ReadingBlocks;
        break;
    }
    case ReadingBlocks: {
        const QByteArray block = m_usb->readBlock();
        // The last block is usually shorter: with 63-byte blocks, a 130-byte file wants 63, 63 and
        // then 130 - 126 = 4 bytes. Anything the device sends beyond that is cut off before
        // writing.
        const int wanted = int(qMin<qint64>(UsbDevice::BlockSize, totalSize() - transferred()));
        if (block.size() < wanted) {
            // Taking a short block would shift every later byte of the file.
            fail(QStringLiteral("DTW_013"), QStringLiteral("UsbControlTransferWorker::requestCompleted"),
                 {wanted, block.size()});
            return;
        }
        // After an incomplete write no further request is scheduled, so the chain stops here.
        if (writeToFile(block.left(wanted)) != wanted)
            return;
        ++m_blockIndex;
        break;
    }
    case EndRequested:
        m_state = Idle;
        finishWithSuccess(-1);
        return;
    default:
        return;
    }
    // Only an accepted header or block gets this far. The timer is bound to this object, so it
    // does not fire into a deleted worker.
    QTimer::singleShot(NextRequestDelayMs, this, &UsbControlTransferWorker::next);
}

// The end of the read may be confirmed by a command completion instead of a request completion;
// the isFinishing() tests in both slots keep the second one from finishing again.
void UsbControlTransferWorker::commandCompleted(UsbDevice::CommandType)
{
    if (m_state == EndRequested && !isFinishing())
        finishWithSuccess(-1);
}

void UsbControlTransferWorker::next()
{
    if (isFinishing()) {
        qWarning() << "UsbControlTransferWorker: attempting to reach next step even after worker is finished";
        return;
    }
    if (m_state != ReadingBlocks)
        return;
    // Compared by bytes, not by block index: at the largest size m_blockIndex wraps to 0 after
    // block 65535, but this test has already ended the reading.
    if (transferred() >= totalSize()) {
        m_state = EndRequested;
        sendRequest(UsbDevice::END_READ_FILE, 0);
    } else {
        sendRequest(UsbDevice::READ_PACKET_DATA, m_blockIndex);
    }
}
