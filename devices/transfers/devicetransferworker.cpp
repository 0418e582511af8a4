/*
 * Carries the common course of a single file transfer, leaving the protocol to subclasses through
 * virtual hooks. A subclass sets the direction, then calls openFile, which also starts the idle
 * timer. From there the device's signals drive the work: pushed bytes reach deviceHasData through
 * dispatchData, and write confirmations add up in deviceWrote until deviceFinishedWriting is
 * called. One write at a time is tracked in m_writing, and incoming bytes wait in the device while
 * it is set. Success, failure, cancel and timeout all meet in finish, which renames or removes the
 * partial file before it signals the outcome.
 */
#include "devices/transfers/devicetransferworker.h"

#include "core/errorprovider.h"
#include "devices/links/device.h"
#include "platform/datafolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QtDebug>

#include <cstdio>

#include <sys/stat.h>

namespace {
// What a partial file of a receive into `info` is called: hidden, beside its target, recognisable
// as belonging to that target alone.
QString partialFilePrefix(const QFileInfo &info)
{
    // For a target "log.txt" this gives ".log.txt.", so a whole partial name looks like
    // ".log.txt.Ab12Cd.part".
    return QStringLiteral(".") + info.fileName() + QStringLiteral(".");
}

const QString PartialFileSuffix = QStringLiteral(".part");
// Used twice: as the run of X that QTemporaryFile fills in and as the run of ? that finds
// leftovers. Both must have the same length, or abandoned files would no longer match.
const int PartialFileRandomChars = 6;

// Partial files of this target left behind by a program that did not live to remove them.
void removeAbandonedPartialFiles(const QFileInfo &target)
{
    const QString prefix = partialFilePrefix(target);
    const QDir folder(target.absolutePath());
    // The names begin with a dot, so without QDir::Hidden the listing would leave them out.
    const QStringList names =
        folder.entryList({prefix + QString(PartialFileRandomChars, QLatin1Char('?')) + PartialFileSuffix},
                         QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        if (QFile::remove(folder.filePath(name)))
            qWarning() << "DeviceTransferWorker: removed a partial file left by an earlier receive:" << name;
    }
}

} // namespace

int DeviceTransferWorker::s_defaultIdleTimeoutMs = DeviceTransferWorker::DefaultIdleTimeoutMs;

namespace {
const double MinRateSeconds = 1.0;
} // namespace

// The idle interval is copied here, so a later change of the default reaches only workers
// constructed after it. The timer itself does not run before openFile succeeds. The direct
// connections run the two data slots inside the device's emit, which is why dispatchData has to
// cope with being entered again.
DeviceTransferWorker::DeviceTransferWorker(Device *device) : QObject(device), m_device(device)
{
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(s_defaultIdleTimeoutMs);
    connect(&m_idleTimer, &QTimer::timeout, this, &DeviceTransferWorker::idleTimedOut);
    if (device) {
        connect(device, SIGNAL(pushedBuffer()), this, SLOT(devicePushedBuffer()), Qt::DirectConnection);
        connect(device, SIGNAL(wrote(int)), this, SLOT(deviceWrote(int)), Qt::DirectConnection);
        connect(device, SIGNAL(errorOccurred(StatusResult)), this, SLOT(deviceErrored(StatusResult)));
    }
}

// The file device is a child and is deleted by the QObject destructor after this body, so it can
// still be closed here before its file is removed.
DeviceTransferWorker::~DeviceTransferWorker()
{
    // A worker deleted with its device before it finished must not leave its partial file behind.
    if (!m_finished)
        discardReceivedFile();
}

void DeviceTransferWorker::setDefaultIdleTimeout(int ms)
{
    s_defaultIdleTimeoutMs = ms;
}

int DeviceTransferWorker::defaultIdleTimeout()
{
    return s_defaultIdleTimeoutMs;
}

void DeviceTransferWorker::setIdleTimeout(int ms)
{
    m_idleTimer.setInterval(ms);
}

// Counts from the last bytes added by setTransferred, not from the last restart of the idle timer,
// and is 0 until some bytes have been counted.
qint64 DeviceTransferWorker::idleTime() const
{
    return m_lastActivity.isValid() ? m_lastActivity.elapsed() : 0;
}

qint64 DeviceTransferWorker::elapsedTime() const
{
    return m_started.isValid() ? m_started.elapsed() : 0;
}

void DeviceTransferWorker::cancelled() { }

// Returns the file unopened and without a parent; openFile takes ownership and opens it. An
// override that returns something other than a QFile on the given name makes commitReceivedFile
// drop the partial file instead of renaming it.
TStatusResult<QIODevice *> DeviceTransferWorker::createFileDevice(QString fileName)
{
    auto *file = new QFile(fileName);
    TStatusResult<QIODevice *> result(ErrorProvider::Helper().Success(), file);
    result.setResultObject(file);
    return result;
}

void DeviceTransferWorker::handleDeviceWrite(QByteArray data)
{
    if (m_device)
        m_device->write(data);
}

void DeviceTransferWorker::deviceFinishedWriting(int expected, int actual)
{
    Q_UNUSED(expected)
    Q_UNUSED(actual)
}

void DeviceTransferWorker::deviceHasData(int available)
{
    Q_UNUSED(available)
}

// The clock starts with the first positive count, so waiting for the other side to begin does not
// lower the rate. With 4096 bytes after 0.5 s the rate stays 0.0; with 300000 bytes after 2 s it
// becomes 150000 bytes per second.
void DeviceTransferWorker::setTransferred(qint64 count)
{
    if (count <= 0)
        return;
    // A monotonic clock: a wall clock set back or forward mid-transfer would give a nonsense rate.
    if (!m_started.isValid())
        m_started.start();
    m_lastActivity.start();
    const double elapsedSeconds = double(m_started.nsecsElapsed()) / 1e9;
    m_transferred += count;
    // Over less than a second the quotient says more about timer jitter than about the link.
    if (m_transferred > 0 && elapsedSeconds >= MinRateSeconds)
        m_transferRate = double(m_transferred) / elapsedSeconds;
    emit transferProgress(int(m_transferred), int(m_totalSize), m_transferRate);
}

// The direction must be set first; without one the call returns a warning and the worker goes on
// living. Every later failure finishes the worker before this returns, with its signals already
// emitted, so a caller must stop at once on a failed result.
StatusResult DeviceTransferWorker::openFile(QString fileName)
{
    const ErrorProviderHelper errors = ErrorProvider::Helper();
    const QString source = QStringLiteral("DeviceTransferWorker:openFile");
    if (m_direction == FileTransfer::NoDirection)
        return errors.Warning(QStringLiteral("DTW_005"), source);

    StatusResult result;
    QString deviceFileName = fileName;
    if (m_direction == FileTransfer::Send) {
        const QFileInfo info(fileName);
        if (!info.exists())
            result = errors.Warning(QStringLiteral("DTW_001"), source, {fileName});
        else if (info.size() == 0)
            result = errors.Warning(QStringLiteral("DTW_006"), source, {fileName});
    } else {
        // The earlier file stays until the new one is complete: write beside it, rename at the end.
        const QFileInfo info(fileName);
        removeAbandonedPartialFiles(info);
        QTemporaryFile partial(info.absolutePath() + QLatin1Char('/') + partialFilePrefix(info)
                               + QString(PartialFileRandomChars, QLatin1Char('X')) + PartialFileSuffix);
        // `partial` only reserves a unique name and goes out of scope at the end of this block;
        // with auto-removal on, the file would vanish before createFileDevice opens it again.
        partial.setAutoRemove(false);
        if (!partial.open()) {
            result = errors.Warning(QStringLiteral("DTW_008"), source, {fileName, partial.errorString()});
        } else {
            m_partialFileName = partial.fileName();
            deviceFileName = m_partialFileName;
        }
    }

    // A null result means that no check has failed so far.
    if (result.isNull()) {
        const TStatusResult<QIODevice *> created = createFileDevice(deviceFileName);
        if (created.isFailure() || !created.value()) {
            result = created.isFailure() ? StatusResult(created)
                                         : errors.Warning(QStringLiteral("DTW_008"), source, {fileName, QString()});
        } else {
            QIODevice *file = created.value();
            file->setParent(this);
            m_fileDevice = file;
            // A file to send is only read: a read-only file can be sent, and nothing can damage it.
            const QIODevice::OpenMode mode =
                m_direction == FileTransfer::Send ? QIODevice::ReadOnly : QIODevice::ReadWrite | QIODevice::Truncate;
            if (!file->open(mode))
                result = errors.Warning(QStringLiteral("DTW_008"), source, {fileName, file->errorString()});
        }
    }

    if (!result.isNull() && result.isFailure()) {
        finishWithFailure(result, -1);
        return result;
    }
    m_fileName = fileName;
    m_idleTimer.start();
    return errors.Success();
}

qint64 DeviceTransferWorker::fileSize() const
{
    return m_fileDevice && m_fileDevice->isOpen() ? m_fileDevice->size() : 0;
}

bool DeviceTransferWorker::fileAtEnd() const
{
    return m_fileDevice && m_fileDevice->isOpen() ? m_fileDevice->atEnd() : false;
}

bool DeviceTransferWorker::resetFile()
{
    return m_fileDevice && m_fileDevice->isOpen() ? m_fileDevice->seek(0) : false;
}

// A count of -1 reads everything left. An empty result can mean the end of the file as well as no
// open file.
QByteArray DeviceTransferWorker::readFromFile(qint64 count)
{
    if (!m_fileDevice || !m_fileDevice->isOpen())
        return QByteArray();
    return count == -1 ? m_fileDevice->readAll() : m_fileDevice->read(count);
}

// A write error is reported as -1 and counted as 0, so for a 128-byte block 0 differs from 128 and
// the transfer fails. The worker has then finished before this returns, and the caller must not
// acknowledge the block. Empty data passes as a success and moves no progress.
qint64 DeviceTransferWorker::writeToFile(QByteArray data)
{
    qint64 written = 0;
    if (m_fileDevice && m_fileDevice->isOpen())
        written = qMax<qint64>(0, m_fileDevice->write(data));
    if (written != data.size()) {
        // A disk that refuses one write may take the next: going on would commit a file with a hole.
        const QString reason = m_fileDevice ? m_fileDevice->errorString() : QStringLiteral("no file");
        qWarning() << "DeviceTransferWorker::writeToFile: wrote" << written << "of" << data.size() << "bytes to"
                   << m_fileName << "-" << reason;
        finishWithFailure(ErrorProvider::Helper().Warning(QStringLiteral("CGN_010"),
                                                          QStringLiteral("DeviceTransferWorker::writeToFile"),
                                                          {m_fileName}),
                          -1);
        return written;
    }
    setTransferred(written);
    return written;
}

qint64 DeviceTransferWorker::deviceBytesAvailable() const
{
    return m_device ? m_device->bytesInBuffer() : 0;
}

QByteArray DeviceTransferWorker::readFromDevice(int count)
{
    if (!m_device || m_device->bytesInBuffer() == 0)
        return QByteArray();
    return count == -1 ? m_device->readAll() : m_device->readWithLength(count);
}

QByteArray DeviceTransferWorker::readFromDevice(QByteArray tag, bool inclusive)
{
    if (!m_device || m_device->bytesInBuffer() == 0)
        return QByteArray();
    return m_device->readUntilTag(tag, inclusive);
}

// A return of data.size() means the bytes were handed over, not that they were sent;
// deviceFinishedWriting tells that. A return of 0 for data that is not empty means an earlier
// write is still outstanding and nothing was sent.
int DeviceTransferWorker::writeToDevice(QByteArray data)
{
    if (!maybeHandleWriteState(data.size()))
        return 0;
    // The write must be claimed before this call: a confirmation emitted from inside it would find
    // m_writing false in deviceWrote and be dropped.
    handleDeviceWrite(data);
    return data.size();
}

bool DeviceTransferWorker::maybeHandleWriteState(int expected)
{
    if (m_writing) {
        qWarning() << "DeviceTransferWorker: device is already marked as being writing";
        return false;
    }
    m_writing = true;
    m_writeExpected = expected;
    m_writeWritten = 0;
    return true;
}

void DeviceTransferWorker::clearDeviceWriteState()
{
    if (!m_writing)
        qWarning() << "DeviceTransferWorker::clearDeviceWriteState: not marked as writing now";
    m_writing = false;
    m_writeExpected = 0;
    m_writeWritten = 0;
}

// The first outcome wins, because m_finishing is set at once even when finish itself comes later.
// A negative delay finishes inside this call; 0 or more goes through the event loop, so the code
// now running can return first.
void DeviceTransferWorker::finishWithFailure(StatusResult result, int delay)
{
    if (isFinishing())
        return;
    m_finishing = true;
    m_errorResult = result;
    if (delay < 0)
        finish();
    else
        QTimer::singleShot(delay, this, &DeviceTransferWorker::finish);
}

void DeviceTransferWorker::finishWithSuccess(int delay)
{
    if (isFinishing())
        return;
    m_finishing = true;
    if (delay < 0)
        finish();
    else
        QTimer::singleShot(delay, this, &DeviceTransferWorker::finish);
}

// The order matters: the flags go first so that a slot calling back in changes nothing, and the
// commit comes before the signals so that whoever hears of success finds the file at its target. A
// failed commit turns a success into an error.
void DeviceTransferWorker::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_finishing = true;
    m_idleTimer.stop();
    bool error = hasError();
    if (!error) {
        const StatusResult committed = commitReceivedFile();
        if (committed.isFailure()) {
            m_errorResult = committed;
            error = true;
        }
    }
    // A mismatch is only logged: a subclass that must reject a short file has to fail the transfer
    // itself.
    if (!error && m_totalSize != -1 && m_transferred != m_totalSize)
        qWarning() << "DeviceTransferWorker: file transfer ended successfuly with invalid progress:" << m_transferred
                   << "/" << m_totalSize;
    if (m_fileDevice && m_fileDevice->isOpen())
        m_fileDevice->close();
    if (error)
        discardReceivedFile();
    if (m_device)
        disconnect(this, nullptr, m_device.data(), nullptr);
    if (error)
        emit errorOccurred(m_errorResult);
    emit finished(!error);
    // Deletion waits for the event loop, so receivers of the signals above can still read the
    // result and the counts.
    deleteLater();
}

// With no partial file, as in a send, there is nothing to commit and the answer is success. On
// failure the name is kept, so that finish can still remove the file through discardReceivedFile.
StatusResult DeviceTransferWorker::commitReceivedFile()
{
    const ErrorProviderHelper errors = ErrorProvider::Helper();
    if (m_partialFileName.isEmpty())
        return errors.Success();
    auto *file = qobject_cast<QFile *>(m_fileDevice.data());
    if (!file || file->fileName() != m_partialFileName) {
        // A subclass keeps its data elsewhere; the placeholder is not the received file.
        discardReceivedFile();
        return errors.Success();
    }
    // QFile buffers its writes, so a full disk may show up only here; renaming without this check
    // could replace a good file with a truncated one.
    if (file->isOpen() && !file->flush())
        return errors.Warning(QStringLiteral("DTW_008"), QStringLiteral("DeviceTransferWorker::finish"),
                              {m_fileName, file->errorString()});
    file->close();
    // A temporary file is created 0600; the received file gets the mode a plainly written one would.
    if (::chmod(QFile::encodeName(m_partialFileName).constData(), DataFolder::modeForReplacingFile(m_fileName)) != 0)
        qWarning() << "DeviceTransferWorker: could not set the mode of" << m_partialFileName;
    // rename(2) replaces the target in one step: readers see the old file or the new one.
    if (std::rename(QFile::encodeName(m_partialFileName).constData(), QFile::encodeName(m_fileName).constData()) != 0)
        return errors.Warning(QStringLiteral("DTW_003"), QStringLiteral("DeviceTransferWorker::finish"), {m_fileName});
    // Once renamed, the partial name no longer exists; clearing it turns any later discard into a
    // no-op.
    m_partialFileName.clear();
    return errors.Success();
}

// May be called repeatedly, since the cleared name ends the second call at once.
void DeviceTransferWorker::discardReceivedFile()
{
    if (m_partialFileName.isEmpty())
        return;
    if (m_fileDevice && m_fileDevice->isOpen())
        m_fileDevice->close();
    QFile::remove(m_partialFileName);
    m_partialFileName.clear();
}

void DeviceTransferWorker::cancel(QString reason)
{
    if (isFinishing())
        return;
    // The hook runs while the worker is not yet finishing, so a subclass can still act on the
    // transfer before the failure is settled. It is not called for failures that come from
    // elsewhere.
    cancelled();
    // Only a null reason is replaced; an empty string that is not null is passed on as given.
    if (reason.isNull())
        reason = QStringLiteral("None specified");
    finishWithFailure(ErrorProvider::Helper().Warning(QStringLiteral("DTW_004"),
                                                      QStringLiteral("DeviceTransferWorker::cancel"),
                                                      {m_fileName, int(m_direction), reason}),
                      -1);
}

void DeviceTransferWorker::cancel()
{
    cancel(QString());
}

void DeviceTransferWorker::touchActivity()
{
    // A stopped timer stays stopped, so late activity cannot revive the timeout of a finished
    // worker or start one before the file is open.
    if (m_idleTimer.isActive())
        m_idleTimer.start();
}

void DeviceTransferWorker::devicePushedBuffer()
{
    if (isFinishing())
        return;
    touchActivity();
    dispatchData();
}

// Hands buffered bytes to the worker once per push, and once more after a write completes. A
// worker that leaves bytes waiting for more (a packet body, an end marker) is not called again
// until something new happens, so it never spins.
void DeviceTransferWorker::dispatchData()
{
    // A push that arrives while deviceHasData runs, for example from a write made inside it, only
    // leaves a mark. The outer loop then makes another round, so the handler is never nested in
    // itself.
    if (m_dispatching) {
        m_redispatch = true;
        return;
    }
    m_dispatching = true;
    do {
        // Cleared before the handler runs, so a push during the handler is kept for the next
        // round.
        m_redispatch = false;
        // During a write the bytes stay in the device's buffer; deviceWrote dispatches them once
        // the write is complete.
        if (isFinishing() || m_writing || deviceBytesAvailable() <= 0)
            break;
        deviceHasData(int(deviceBytesAvailable()));
    } while (m_redispatch);
    m_dispatching = false;
}

// A write may be confirmed in pieces: with 2048 bytes expected, a first 1024 only adds up and
// returns, and a second 1024 completes it. Confirmations with no write outstanding are ignored.
void DeviceTransferWorker::deviceWrote(int bytesWritten)
{
    if (m_finished || !m_writing)
        return;
    touchActivity();
    m_writeWritten += bytesWritten;
    if (m_direction == FileTransfer::Send && m_progressCountsWrites)
        setTransferred(bytesWritten);
    if (m_writeWritten < m_writeExpected)
        return;
    if (m_writeWritten > m_writeExpected)
        qWarning() << "DeviceTransferWorker: device wrote more data than expected, Continuing as though everything "
                      "is ok. expected:"
                   << m_writeExpected << "actual:" << m_writeWritten;
    // The counts are copied because clearing resets them, and clearing comes before the hook so
    // that deviceFinishedWriting can start the next write. If it does, the dispatch below stops at
    // m_writing and the bytes wait again.
    const int expected = m_writeExpected;
    const int actual = m_writeWritten;
    clearDeviceWriteState();
    deviceFinishedWriting(expected, actual);
    dispatchData();
}

// The device's own error is passed along inside the new one. The delay of 0 lets the device return
// from its signal before the worker finishes; bytes pushed in between are ignored.
void DeviceTransferWorker::deviceErrored(StatusResult error)
{
    if (isFinishing())
        return;
    finishWithFailure(
        ErrorProvider::Helper().Warning(QStringLiteral("DTW_007"), QStringLiteral("DevieTransferWorker"), {}, error),
        0);
}

void DeviceTransferWorker::idleTimedOut()
{
    if (isFinishing())
        return;
    qWarning() << "DeviceTransferWorker: no answer from the device for" << m_idleTimer.interval() << "ms";
    finishWithFailure(ErrorProvider::Helper().Warning(QStringLiteral("CCS_001"),
                                                      QStringLiteral("DeviceTransferWorker::idleTimedOut"), {1}),
                      -1);
}
