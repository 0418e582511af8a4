#include "devices/transfers/tolvektransferworker.h"

#include "core/errorprovider.h"
#include "devices/links/hid/hiddevice.h"
#include "devices/transfers/qxfileheader.h"

#include <QDebug>

TolvekTransferWorker::TolvekTransferWorker(HIDDevice *device) : DeviceTransferWorker(device), m_hid(device)
{
    connect(this, &DeviceTransferWorker::finished, this, &TolvekTransferWorker::workerFinished);
    // Connected after the base: a reply with a payload has been handed over by the time this runs.
    if (device)
        connect(device, &Device::pushedBuffer, this, &TolvekTransferWorker::devicePushed, Qt::DirectConnection);
}

void TolvekTransferWorker::devicePushed()
{
    // A reply with an empty payload (a length field of 0 or less) adds nothing to the buffer, so
    // no data is handed over; it is as wrong as a short reply and ends the transfer the same way.
    // A reply that was handed over has already sent the next request, and the link waits for it.
    if (isFinishing() || direction() != FileTransfer::Receive || m_requestedSize == 0 || !m_messageInFlight
        || deviceBytesAvailable() > 0 || !m_hid || m_hid->intent() != HIDDevice::IntentNone)
        return;
    failWrongReplySize(0);
}

void TolvekTransferWorker::failWrongReplySize(int available)
{
    m_messageInFlight = false;
    finishWithFailure(ErrorProvider::Helper().Warning(QStringLiteral("DTW_013"),
                                                      QStringLiteral("TolvekTransferWorker::deviceHasData"),
                                                      {m_requestedSize, available}),
                      -1);
}

StatusResult TolvekTransferWorker::processHeader()
{
    const ErrorProviderHelper errors = ErrorProvider::Helper();
    const QString source = QStringLiteral("TolvekTransferWorker:processHeader");
    quint64 total = 0;
    forever
    {
        QxFileHeader header = QxFileHeader::fromPrefix(readFromFile(QxFileHeader::PrefixSize));
        qDebug() << "TolvekTransferWorker::processHeader: id:" << QString::fromLatin1(header.id) << " version"
                 << QString(QChar(header.major)) << QString(QChar(header.minor));
        if (!header.hasKnownId())
            return errors.Warning(QStringLiteral("DTW_010"), source, {header.idText()});
        if (!header.hasKnownVersion())
            return errors.Warning(QStringLiteral("DTW_011"), source,
                                  {header.idText(), int(header.major), int(header.minor)});
        header.setLocation(readFromFile(QxFileHeader::Size - QxFileHeader::PrefixSize));
        WriteInstruction instruction;
        instruction.start = header.address;
        instruction.length = header.length;
        instruction.end = quint64(header.address) + header.length;
        total += quint64(header.length) + QxFileHeader::Size;
        if (instruction.end > AddressSpaceEnd) {
            // Written as it stands, the block would wrap round to address 0.
            qWarning() << "TolvekTransferWorker::processHeader: block at" << header.address << "of" << header.length
                       << "bytes passes the end of the device's address space";
            return errors.Warning(QStringLiteral("DTW_015"), source, {total, fileSize()});
        }
        m_instructions.append(instruction);
        if (header.isLast())
            break;
    }
    if (total != quint64(fileSize()))
        return errors.Warning(QStringLiteral("DTW_015"), source, {total, fileSize()});
    return errors.Success();
}

void TolvekTransferWorker::beginSend(QString fileName)
{
    setDirection(FileTransfer::Send);
    const StatusResult opened = openFile(fileName);
    setTotalSize(fileSize());
    if (!opened.isSuccessful()) {
        ErrorProvider::Helper().Warning(QStringLiteral("DFW_001"), QStringLiteral("TolvekTransferWorker::beginSend"),
                                        {fileName}, opened);
        return;
    }
    const StatusResult headers = processHeader();
    if (!headers.isSuccessful()) {
        finishWithFailure(headers, -1);
        return;
    }
    startInstruction(m_instructions.takeFirst());
}

void TolvekTransferWorker::startInstruction(const WriteInstruction &instruction)
{
    m_current = instruction;
    m_currentAddress = instruction.start;
    writeNextBlock();
}

void TolvekTransferWorker::writeNextBlock()
{
    if (isFinishing() || !m_hid)
        return;
    QByteArray block;
    if (m_current.length > 0) {
        const int size = int(qMin<quint64>(BlockSize, m_current.end - m_currentAddress));
        block = readFromFile(size);
        if (block.size() < size) {
            finishWithFailure(ErrorProvider::Helper().Warning(QStringLiteral("DTW_013"),
                                                              QStringLiteral("TolvekTransferWorker::writeNextBlock"),
                                                              {size, block.size()}),
                              -1);
            return;
        }
    }
    // A block of length 0 still goes out as a data write of no bytes; its meaning is the device's.
    if (!maybeHandleWriteState(block.size()))
        return;
    // A refused message is reported by the device through errorOccurred, which ends the transfer.
    if (m_hid->writeDataTo(block, quint32(m_currentAddress)) < 0)
        return;
    m_messageInFlight = true;
    m_currentAddress += quint64(block.size());
}

void TolvekTransferWorker::deviceFinishedWriting(int, int)
{
    if (direction() != FileTransfer::Send)
        return;
    m_messageInFlight = false;
    if (m_currentAddress < m_current.end) {
        writeNextBlock();
    } else if (!m_instructions.isEmpty()) {
        startInstruction(m_instructions.takeFirst());
    } else if (!fileAtEnd()) {
        finishWithFailure(ErrorProvider::Helper().Warning(QStringLiteral("DTW_012"),
                                                          QStringLiteral("TolvekTransferWorker::writeNextBlock")),
                          -1);
    } else {
        finishWithSuccess(-1);
    }
}

void TolvekTransferWorker::beginReceive(QString fileName, int location, int size)
{
    // Scripts pass addresses as int: one above 2^31 arrives negative and means the same bits.
    const quint32 address = quint32(location);
    if (address == 0 || size <= 0 || quint64(address) + quint64(size) > AddressSpaceEnd) {
        finishWithFailure(ErrorProvider::Helper().Warning(QStringLiteral("DTW_009"),
                                                          QStringLiteral("TolvekTransferWorker::beginReceive"),
                                                          {location, size}),
                          -1);
        return;
    }
    m_startLocation = address;
    m_currentAddress = address;
    setDirection(FileTransfer::Receive);
    setTotalSize(size);
    const StatusResult opened = openFile(fileName);
    if (!opened.isSuccessful()) {
        ErrorProvider::Helper().Warning(QStringLiteral("DFW_001"), QStringLiteral("TolvekTransferWorker::beginReceive"),
                                        {fileName}, opened);
        return;
    }
    // Every block is the reply to a request of ours, and none has gone out yet: whatever the
    // device's buffer holds (a reply nobody read, the rejected reply of a failed transfer, kept
    // across a close) would otherwise be taken for the first block.
    const QByteArray stale = readFromDevice(-1);
    if (!stale.isEmpty())
        qWarning() << "TolvekTransferWorker::beginReceive: dropping" << stale.size()
                   << "bytes left in the device buffer before the first request";
    requestNextBlock();
}

void TolvekTransferWorker::requestNextBlock()
{
    if (isFinishing() || !m_hid)
        return;
    const quint64 end = m_startLocation + quint64(totalSize());
    if (m_currentAddress >= end) {
        finishWithSuccess(-1);
        return;
    }
    const int size = int(qMin<quint64>(BlockSize, end - m_currentAddress));
    // The confirmation of a data-read message reports 4 whatever is asked for.
    if (!maybeHandleWriteState(HIDDevice::RequestReportedCount))
        return;
    m_requestedSize = size;
    if (m_hid->requestDataFrom(quint32(m_currentAddress), size) < 0)
        return;
    m_messageInFlight = true;
    m_currentAddress += quint64(size);
}

void TolvekTransferWorker::deviceHasData(int available)
{
    if (direction() != FileTransfer::Receive || m_requestedSize == 0)
        return;
    // The device pushes each reply's payload whole, so any other count is a short or long reply,
    // not a part of one: waiting would wait for ever.
    if (available != m_requestedSize) {
        failWrongReplySize(available);
        return;
    }
    m_messageInFlight = false;
    writeToFile(readFromDevice(m_requestedSize));
    m_requestedSize = 0;
    if (isFinishing())
        return;
    requestNextBlock();
}

void TolvekTransferWorker::cancelled()
{
    workerFinished(false);
}

void TolvekTransferWorker::workerFinished(bool success)
{
    // A message of ours left unanswered would make the device refuse every later request.
    if (!success && m_messageInFlight && m_hid) {
        m_messageInFlight = false;
        m_hid->finishExtendedRead();
    }
}
