// ferrowbench: measures each transfer of the device layer against the physical limit of its link.
//
// Without arguments it runs every row at every size it can finish in reasonable time, each run in
// a fresh process of its own (so peak memory is that run's), against the device simulator
// (devicesim) in another process, and prints one line per run and a Markdown table at the end.
//
//   ferrowbench [--rows REGEX] [--sizes 1024,1048576,...] [--markdown]
//   ferrowbench --rows REGEX --sizes BYTES --passes N   (the rows in turn N times: min / median / max)
//   ferrowbench --run ROW --size BYTES          (one run; what the first form starts)
//   ferrowbench --run ROW --size BYTES --begin-on-input   (one run that waits for a line to begin)
//
// Figures per run: payload bytes per second, the ceiling of the link, their ratio, the mean
// turnaround of one packet (XMODEM: the time per packet beyond its line time and its answer's;
// elsewhere from the end of a write to the next bytes from the device, or the other way round
// when receiving), the peak resident memory of the run's process (VmHWM), the longest stall of
// the event loop, and the log lines written during the transfer.
#include "bench/benchoutput.h"
#include "bench/devicesimprocess.h"
#include "bench/procstatus.h"
#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "devices/links/device.h"
#include "devices/links/hid/hiddevice.h"
#include "devices/links/network/multicastdevice.h"
#include "devices/links/network/tcpdevice.h"
#include "devices/links/serial/serialdevice.h"
#include "devices/links/usb/usbappcontext.h"
#include "devices/links/usb/usbdevice.h"
#include "devices/links/usb/usbeventworker.h"
#include "devices/transfers/devicefileworker.h"
#include "devices/transfers/devicetransferworker.h"
#include "devices/transfers/devicexmodemworker.h"
#include "devices/transfers/qxfileheader.h"
#include "devices/transfers/tolvektransferworker.h"
#include "devices/transfers/usbbulktransferworker.h"
#include "devices/transfers/usbcontroltransferworker.h"
#include "tools/simulators/deterministicbytes.h"
#include "tools/simulators/multicastdevicesimulator.h"
#include "tools/simulators/ptydevicesimulator.h"
#include "tools/simulators/tcpdevicesimulator.h"
#include "tools/simulators/usb/simhidbus.h"
#include "tools/simulators/usb/simusbbus.h"

#include <QAbstractEventDispatcher>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVector>


#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

#include <sys/resource.h>

namespace {

constexpr double RawFileCeiling = 2048.0 / 0.065; // one 2048-byte packet per 65 ms
constexpr int StallProbeMs = 5;

enum class Link { Pty, Tcp, Hid, Usb, Multicast };
// Anchor: lrzsz's sx sending through the same paced pty to the same simulated receiver as the
// program's sending rows, the reference for the XMODEM rows.
// Idle: one open link with nothing to do, then a close with work outstanding.
enum class Protocol { XModem, RawFile, HidBlocks, UsbBulk, UsbControl, Anchor, Idle };

// HID: one report each way per millisecond, 32 bytes of file per request and reply; the
// simulated handheld carries its reports at that pace.
constexpr double HidCeiling = 32.0 * 1000.0;
constexpr int HidReportIntervalUs = 1000;
// Vendor USB at full speed: the simulated unit completes a 4096-byte bulk packet in 4 ms (the
// bus carries 19 packets of 64 bytes per 1 ms frame, 3.4 ms for 4096 bytes) and a control
// transfer, 63 bytes of file, in one 1 ms frame.
constexpr int UsbBulkLatencyMs = 4;
constexpr double UsbBulkCeiling = 4096.0 / (UsbBulkLatencyMs / 1000.0);
constexpr int UsbControlLatencyMs = 1;
constexpr double UsbControlCeiling = 63.0 * 1000.0;

struct Row
{
    QString name;
    Link link;
    Protocol protocol;
    bool programSends; // true: the program sends the file to the device
    int mode;          // DeviceXModemWorker::XModemMode
    int deviceBlock;   // block size of a device that sends
    bool deviceCrc;    // a receiving device asks for CRC-16
    int baud;          // pty line rate; 0 for TCP
    int workDelay;     // serialWorkDelay for pty rows
    qint64 maxSize;    // larger sizes would take too long at this rate (see RESULTS.md)
};

QList<Row> allRows()
{
    QList<Row> rows;
    const int oneK = DeviceXModemWorker::XModem_1k;
    const int crc = DeviceXModemWorker::XModem_CRC;
    const int sum = DeviceXModemWorker::XModem_128;
    for (int baud : {115200, 460800}) {
        const qint64 anchorLimit = baud >= 460800 ? 2 * 1024 * 1024 : 1024 * 1024;
        const QString line = QStringLiteral("pty %1").arg(baud);
        rows << Row{QStringLiteral("anchor lrzsz sx -k to rx -c (XMODEM-1K), ") + line,
                    Link::Pty,
                    Protocol::Anchor,
                    true,
                    oneK,
                    0,
                    true,
                    baud,
                    0,
                    anchorLimit};
        rows << Row{QStringLiteral("anchor lrzsz sx to rx -c (XMODEM-CRC), ") + line,
                    Link::Pty,
                    Protocol::Anchor,
                    true,
                    crc,
                    0,
                    true,
                    baud,
                    0,
                    anchorLimit};
        rows << Row{QStringLiteral("anchor lrzsz sx to rx (XMODEM checksum), ") + line,
                    Link::Pty,
                    Protocol::Anchor,
                    true,
                    sum,
                    0,
                    false,
                    baud,
                    0,
                    anchorLimit};
        rows << Row{QStringLiteral("anchor devicesim to lrzsz rx -c (XMODEM-1K), ") + line,
                    Link::Pty,
                    Protocol::Anchor,
                    false,
                    oneK,
                    1024,
                    true,
                    baud,
                    0,
                    anchorLimit};
        rows << Row{QStringLiteral("anchor devicesim to lrzsz rx (XMODEM checksum), ") + line,
                    Link::Pty,
                    Protocol::Anchor,
                    false,
                    sum,
                    128,
                    false,
                    baud,
                    0,
                    anchorLimit};
        for (int delay : {20, 1}) {
            const QString suffix = QStringLiteral("pty %1 wd%2").arg(baud).arg(delay);
            // At most about three minutes a run: a serial line carries baud/10 bytes a second.
            const qint64 limit = baud >= 460800 ? 2 * 1024 * 1024 : 1024 * 1024;
            rows << Row{QStringLiteral("XMODEM-1K send, ") + suffix,
                        Link::Pty,
                        Protocol::XModem,
                        true,
                        oneK,
                        0,
                        true,
                        baud,
                        delay,
                        limit};
            rows << Row{QStringLiteral("XMODEM-CRC send, ") + suffix,
                        Link::Pty,
                        Protocol::XModem,
                        true,
                        crc,
                        0,
                        true,
                        baud,
                        delay,
                        limit};
            rows << Row{QStringLiteral("XMODEM checksum send, ") + suffix,
                        Link::Pty,
                        Protocol::XModem,
                        true,
                        sum,
                        0,
                        false,
                        baud,
                        delay,
                        limit};
            rows << Row{QStringLiteral("XMODEM checksum receive, ") + suffix,
                        Link::Pty,
                        Protocol::XModem,
                        false,
                        sum,
                        128,
                        false,
                        baud,
                        delay,
                        limit};
            rows << Row{QStringLiteral("XMODEM-1K receive, ") + suffix,
                        Link::Pty,
                        Protocol::XModem,
                        false,
                        oneK,
                        1024,
                        true,
                        baud,
                        delay,
                        limit};
        }
    }
    const qint64 noLimit = qint64(1) << 40;
    rows << Row{QStringLiteral("XMODEM-1K send, tcp"), Link::Tcp, Protocol::XModem, true, oneK, 0, true, 0, 0, noLimit};
    rows << Row{
        QStringLiteral("XMODEM-1K receive, tcp"), Link::Tcp, Protocol::XModem, false, oneK, 1024, true, 0, 0, noLimit};
    const qint64 oneMegabyte = 1024 * 1024;
    rows << Row{QStringLiteral("HID block send"), Link::Hid, Protocol::HidBlocks, true, 0, 0, false, 0, 0, oneMegabyte};
    rows << Row{
        QStringLiteral("HID block receive"), Link::Hid, Protocol::HidBlocks, false, 0, 0, false, 0, 0, oneMegabyte};
    rows << Row{
        QStringLiteral("USB bulk send"), Link::Usb, Protocol::UsbBulk, true, 0, 0, false, 0, 0, qint64(1) << 40};
    rows << Row{
        QStringLiteral("USB control read"), Link::Usb, Protocol::UsbControl, false, 0, 0, false, 0, 0, 2 * 1024 * 1024};
    // The sender paces itself (2048 bytes every 65 ms), so these rows take about half a minute
    // a megabyte whatever the link.
    const qint64 twoMegabytes = 2 * 1024 * 1024;
    rows << Row{QStringLiteral("raw file send, pty 115200 wd20"),
                Link::Pty,
                Protocol::RawFile,
                true,
                0,
                0,
                false,
                115200,
                20,
                twoMegabytes};
    rows << Row{QStringLiteral("raw file send, pty 115200 wd1"),
                Link::Pty,
                Protocol::RawFile,
                true,
                0,
                0,
                false,
                115200,
                1,
                twoMegabytes};
    rows << Row{
        QStringLiteral("raw file send, tcp"), Link::Tcp, Protocol::RawFile, true, 0, 0, false, 0, 0, twoMegabytes};
    rows << Row{QStringLiteral("idle link, serial"), Link::Pty, Protocol::Idle, false, 0, 0, false, 115200, 20, 0};
    rows << Row{QStringLiteral("idle link, tcp"), Link::Tcp, Protocol::Idle, false, 0, 0, false, 0, 0, 0};
    rows << Row{QStringLiteral("idle link, multicast"), Link::Multicast, Protocol::Idle, false, 0, 0, false, 0, 0, 0};
    rows << Row{QStringLiteral("idle link, hid"), Link::Hid, Protocol::Idle, false, 0, 0, false, 0, 0, 0};
    rows << Row{QStringLiteral("idle link, usb"), Link::Usb, Protocol::Idle, false, 0, 0, false, 0, 0, 0};
    return rows;
}

// The same bytes on every run.
QByteArray pattern(qint64 size)
{
    return DeterministicBytes::noise(size, 0x9E3779B9u);
}

std::atomic<int> g_logLines{0};
// The last lines logged, so a failed run can show what led to its failure; the rest are counted
// only, since printing every line would measure the console. The links' threads log too.
constexpr int RecentLinesKept = 40;
QMutex g_recentLinesMutex;
QStringList g_recentLines;
void countingHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    ++g_logLines;
    {
        QMutexLocker lock(&g_recentLinesMutex);
        g_recentLines << message;
        if (g_recentLines.size() > RecentLinesKept)
            g_recentLines.removeFirst();
    }
    if (type >= QtCriticalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// A failed transfer as the worker reported it: each error of its chain of causes, outermost
// first, with its code and text, so a run that fails says why.
QString describeFailure(const StatusResult &error)
{
    if (error.isNull())
        return QStringLiteral("the transfer failed (no error reported)");
    QStringList causes;
    for (StatusResult level = error;; level = level.innerResult()) {
        causes << QStringLiteral("%1 %2").arg(level.errorCode(), level.errorString().simplified()).trimmed();
        if (!level.hasInnerResult())
            break;
    }
    return QStringLiteral("the transfer failed: ") + causes.join(QStringLiteral("; caused by "));
}

// The lines logged before a failure, on stderr (the result line goes to stdout, one line long).
void printRecentLines()
{
    QMutexLocker lock(&g_recentLinesMutex);
    std::fprintf(stderr, "last %d log lines before the failure:\n", int(g_recentLines.size()));
    for (const QString &line : qAsConst(g_recentLines))
        std::fprintf(stderr, "  %s\n", qPrintable(line));
}

// The peak resident size of this process's own memory.
qint64 peakResidentKb()
{
    return procStatusKb("VmHWM:");
}

// The longest time the event loop did not come round, beyond the probe's own interval.
class StallProbe : public QObject
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 gap = m_clock.restart();
            m_longest = qMax(m_longest, gap - StallProbeMs);
        });
        m_clock.start();
        m_timer.start(StallProbeMs);
    }
    qint64 longest() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// Times from the end of each write to the next arrival (or from an arrival to the next write).
class TurnaroundProbe : public QObject
{
public:
    TurnaroundProbe(Device *device, bool fromWrite)
    {
        m_clock.start();
        connect(device, &Device::wrote, this, [this, fromWrite](int) { mark(fromWrite); });
        connect(device, &Device::pushedBuffer, this, [this, fromWrite] { mark(!fromWrite); });
    }
    double meanMs() const { return m_count ? m_totalMs / m_count : 0.0; }

private:
    void mark(bool start)
    {
        const double now = m_clock.nsecsElapsed() / 1e6;
        if (start) {
            m_start = now;
        } else if (m_start >= 0) {
            m_totalMs += now - m_start;
            ++m_count;
            m_start = -1;
        }
    }
    QElapsedTimer m_clock;
    double m_start = -1;
    double m_totalMs = 0;
    int m_count = 0;
};

// Bytes per second through a loopback TCP connection with nothing in the way: the ceiling of the
// TCP rows, measured on this machine.
double loopbackCeiling()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 0;
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!server.waitForNewConnection(5000) || !client.waitForConnected(5000))
        return 0;
    QTcpSocket *peer = server.nextPendingConnection();
    const QByteArray chunk(64 * 1024, 'x');
    const qint64 total = 256LL * 1024 * 1024;
    qint64 sent = 0;
    qint64 received = 0;
    QElapsedTimer clock;
    clock.start();
    while (received < total) {
        if (sent < total && client.bytesToWrite() < 4 * chunk.size())
            sent += client.write(chunk);
        client.waitForBytesWritten(0);
        peer->waitForReadyRead(1);
        received += peer->readAll().size();
    }
    return total / (clock.nsecsElapsed() / 1e9);
}

// XMODEM: the mean time per packet beyond the line time of the packet and its one-byte answer,
// in ms: what the program (and the simulator's pacing) add to each exchange. Timing single
// exchanges through the device's signals does not work: the serial link reports a completed
// write a poll late, after the device's next bytes may already be in.
double xmodemTurnaroundMs(const Row &row, qint64 size, double seconds)
{
    const int block = row.programSends ? (row.mode == DeviceXModemWorker::XModem_1k ? 1024 : 128) : row.deviceBlock;
    const bool crc = row.programSends ? row.mode != DeviceXModemWorker::XModem_128 : row.deviceCrc;
    const int packetBytes = 3 + block + (crc ? 2 : 1);
    const qint64 packets = qMax<qint64>(1, (size + block - 1) / block);
    const double lineSeconds = row.baud > 0 ? double(packetBytes + 1) * 10.0 / row.baud : 0.0;
    return qMax(0.0, seconds / packets - lineSeconds) * 1000.0;
}

double ceilingOf(const Row &row, double tcpCeiling)
{
    if (row.protocol == Protocol::Idle)
        return 0;
    if (row.protocol == Protocol::Anchor)
        return row.baud / 10.0;
    if (row.protocol == Protocol::HidBlocks)
        return HidCeiling;
    if (row.protocol == Protocol::UsbBulk)
        return UsbBulkCeiling;
    if (row.protocol == Protocol::UsbControl)
        return UsbControlCeiling;
    const double line = row.baud / 10.0;
    if (row.protocol == Protocol::RawFile)
        return row.link == Link::Pty ? qMin(line, RawFileCeiling) : RawFileCeiling;
    return row.link == Link::Pty ? line : tcpCeiling;
}

struct RunResult
{
    // Idle rows.
    double cpuPercent = 0;
    double wakeupsPerSecond = 0;
    qint64 closeCallMs = 0;
    qint64 closeTotalMs = 0;
    bool ok = false;
    QString failure;
    double seconds = 0;
    qint64 payload = 0;
    double turnaroundMs = 0;
    qint64 peakKb = 0;
    qint64 stallMs = 0;
    int logLines = 0;
};

// Opens the device and waits until it is up (at most ten seconds); false, with the reason in
// *failure and the device deleted, when the open fails.
bool openAndWait(Device *device, const QString &endPoint, QString *failure)
{
    QEventLoop openLoop;
    bool opened = false;
    QObject::connect(device, &Device::opened, &openLoop, [&] {
        opened = true;
        openLoop.quit();
    });
    QTimer::singleShot(10000, &openLoop, &QEventLoop::quit);
    const StatusResult open = device->open(endPoint);
    if (open.isFailure()) {
        *failure = QStringLiteral("open failed: ") + open.errorString();
        delete device;
        return false;
    }
    if (!opened)
        openLoop.exec();
    return true;
}

// The fields of the "result" line a run prints, "failure" last and taking the rest of the line.
QMap<QString, QString> resultFields(const QString &output)
{
    QMap<QString, QString> fields;
    const int at = output.lastIndexOf(QLatin1String("result "));
    if (at < 0)
        return fields;
    const QString line = output.mid(at + 7).section(QLatin1Char('\n'), 0, 0);
    const int failureAt = line.indexOf(QLatin1String("failure="));
    for (const QString &pair : line.left(failureAt).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        fields.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    fields.insert(QStringLiteral("failure"), line.mid(failureAt + 8));
    return fields;
}

// One transfer in this process; the device simulator runs in a child process. With
// `beginOnInput` the run prepares everything up to the link's open (the file, the simulator),
// says "ready" and waits for a line on its input before it goes on: a bench that keeps a
// transfer running beside its own measurement has the next one ready when the last ends.
int childLimitMs(const Row &row, qint64 size);

// The run's own bound, inside the parent's: a run that hangs says so, ends its device simulator
// and peers itself, and leaves the parent's kill for a run that cannot even do that.
constexpr int OwnBoundMarginMs = 30000;
int ownLimitMs(const Row &row, qint64 size)
{
    return childLimitMs(row, size) - OwnBoundMarginMs;
}

// Runs `loop` until it quits or `limitMs` has passed; false when the limit ended it.
bool execBounded(QEventLoop &loop, int limitMs)
{
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        loop.quit();
    });
    limit.start(limitMs);
    loop.exec();
    return !timedOut;
}

RunResult runOne(const Row &row, qint64 size, const QString &devicesim, bool beginOnInput)
{
    RunResult result;
    QTemporaryDir dir;
    const QString programFile = dir.filePath(QStringLiteral("program.bin"));
    const QString deviceFile = dir.filePath(QStringLiteral("device.bin"));
    {
        QFile file(row.programSends ? programFile : deviceFile);
        if (!file.open(QIODevice::WriteOnly)) {
            result.failure = QStringLiteral("cannot write the source file");
            return result;
        }
        // Written in pieces so the program's process never holds the whole file.
        const QByteArray piece = pattern(qMin<qint64>(size, 1024 * 1024));
        for (qint64 written = 0; written < size; written += piece.size())
            file.write(piece.constData(), qMin<qint64>(piece.size(), size - written));
    }

    QStringList arguments{QStringLiteral("--link"),
                          row.link == Link::Pty ? QStringLiteral("pty") : QStringLiteral("tcp"),
                          QStringLiteral("--baud"), QString::number(row.baud),
                          // A receiver that asks once a second would add that second to every run.
                          // At 150 ms a request now and then crosses packet 1 (two 20 ms polls of the
                          // program at "serialWorkDelay" 20), as with real receivers; the sender
                          // then waits for packet 1's answer rather than sending it again.
                          QStringLiteral("--ask-every"), QStringLiteral("150")};
    if (row.protocol == Protocol::RawFile)
        arguments << QStringLiteral("--protocol") << QStringLiteral("file");
    if (row.programSends) {
        arguments << QStringLiteral("--role") << QStringLiteral("receive") << QStringLiteral("--check")
                  << (row.deviceCrc ? QStringLiteral("crc") : QStringLiteral("sum")) << QStringLiteral("--out")
                  << deviceFile;
        // The anchor's receiver: it asks until a whole packet is in and has the EOT confirmed, as
        // real receivers do.
        if (row.protocol == Protocol::XModem)
            arguments << QStringLiteral("--real-receiver");
    } else {
        arguments << QStringLiteral("--role") << QStringLiteral("send") << QStringLiteral("--block")
                  << QString::number(row.deviceBlock) << QStringLiteral("--file") << deviceFile;
    }
    QProcess simulator;
    const QString endPoint = startDevicesim(simulator, devicesim, arguments, QString(), &result.failure);
    if (endPoint.isEmpty())
        return result;
    if (beginOnInput) {
        say(QStringLiteral("ready"));
        QFile input;
        if (!input.open(stdin, QIODevice::ReadOnly) || input.readLine().isEmpty()) {
            result.failure = QStringLiteral("not told to begin");
            return result;
        }
    }

    FerrowSettings settings;
    settings.setSerialWorkDelay(row.workDelay);
    SerialDevice::setSettings(&settings);

    Device *device = nullptr;
    if (row.link == Link::Pty) {
        auto *serial = new SerialDevice;
        serial->setBaudRate(row.baud >= 460800 ? SerialDevice::Rate460800 : SerialDevice::Rate115200);
        device = serial;
    } else {
        device = new TcpDevice;
    }
    // The wait for the link has a limit of its own; the transfer's loop below has none.
    if (!openAndWait(device, endPoint, &result.failure))
        return result;
    QEventLoop loop;

    const int linesBefore = g_logLines.load();
    StallProbe stalls;
    TurnaroundProbe turnaround(device, row.programSends);
    DeviceTransferWorker *worker = nullptr;
    if (row.protocol == Protocol::RawFile)
        worker = new DeviceFileWorker(device);
    if (!worker)
        worker = new DeviceXModemWorker(device);
    bool success = false;
    bool finished = false;
    StatusResult error;
    QObject::connect(worker, &DeviceTransferWorker::errorOccurred, &loop,
                     [&error](const StatusResult &result) { error = result; });
    QObject::connect(worker, &DeviceTransferWorker::finished, &loop, [&](bool ok) {
        success = ok;
        finished = true;
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    const auto mode = DeviceXModemWorker::XModemMode(row.mode);
    bool began = false;
    if (auto *xmodem = qobject_cast<DeviceXModemWorker *>(worker)) {
        began = row.programSends ? xmodem->beginSend(programFile, mode)
                                 : xmodem->beginReceive(programFile, mode, int(size));
    }
    if (auto *rawFile = qobject_cast<DeviceFileWorker *>(worker))
        began = rawFile->beginSend(programFile);
    // For a bench that runs this one beside its own measurement (loopbackbench): the span of
    // the transfer itself, without the file's writing, the simulator's start and the compare.
    if (began)
        say(QStringLiteral("transfer began"));
    bool hung = false;
    if (began && !finished)
        hung = !execBounded(loop, ownLimitMs(row, size));
    if (began)
        say(QStringLiteral("transfer ended"));
    // A sender is done when the device has the file, not when the last bytes left the program:
    // a pty holds a few kilobytes that reach the device at the line rate afterwards.
    if (success) {
        QByteArray told = simulator.readAll();
        while (!told.contains("done") && simulator.state() == QProcess::Running && simulator.waitForReadyRead(60000))
            told += simulator.readAll();
    }
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.logLines = g_logLines.load() - linesBefore;
    result.stallMs = stalls.longest();
    result.turnaroundMs = turnaround.meanMs();
    result.payload = size;

    simulator.waitForFinished(10000);
    device->close();
    delete device;

    if (hung) {
        result.failure =
            QStringLiteral("hung: the transfer had not ended after %1 s").arg(ownLimitMs(row, size) / 1000);
    } else if (!success) {
        result.failure = began ? describeFailure(error) : QStringLiteral("the transfer did not begin");
    } else {
        // The file that arrived is compared with the one sent, piece by piece.
        QFile sent(row.programSends ? programFile : deviceFile);
        QFile arrived(row.programSends ? deviceFile : programFile);
        if (!sent.open(QIODevice::ReadOnly) || !arrived.open(QIODevice::ReadOnly)) {
            result.failure = QStringLiteral("cannot read the files to compare");
        } else {
            bool same = arrived.size() >= sent.size();
            // Piece by piece of the sent file: the last piece of the padded copy is longer.
            while (same && !sent.atEnd()) {
                const QByteArray piece = sent.read(1 << 20);
                same = arrived.read(piece.size()) == piece;
            }
            // XMODEM pads the last block; the padding is all that may follow.
            while (same && !arrived.atEnd()) {
                const QByteArray rest = arrived.read(1 << 20);
                same = rest.count(char(0x1A)) == rest.size();
            }
            result.ok = same;
            if (!same)
                result.failure = QStringLiteral("the file arrived damaged");
        }
    }
    result.peakKb = peakResidentKb();
    return result;
}

// The HID and vendor USB simulators sit behind the library seams, so they run in this process;
// their memory counts in the peak (the HID unit keeps its memory image in 4 KiB pages, about the
// file's size).
RunResult runInProcess(const Row &row, qint64 size)
{
    RunResult result;
    QTemporaryDir dir;
    const QString programFile = dir.filePath(QStringLiteral("program.bin"));
    const QByteArray data = pattern(size);
    const quint32 address = 0x10000;
    if (row.programSends) {
        QFile file(programFile);
        if (!file.open(QIODevice::WriteOnly)) {
            result.failure = QStringLiteral("cannot write the source file");
            return result;
        }
        if (row.protocol == Protocol::HidBlocks) {
            QxFileHeader header;
            header.id = "QX";
            header.major = 1;
            header.address = address;
            header.length = quint32(size);
            file.write(header.toData());
        }
        file.write(data);
    }

    Device *device = nullptr;
    DeviceTransferWorker *worker = nullptr;
    std::function<bool()> begin;
    std::function<bool()> verify;
    static SimHidBus hidBus;
    if (row.link == Link::Hid) {
        hidBus.install();
        SimHidDevice *unit = hidBus.plug(QStringLiteral("B1"));
        unit->reportIntervalUs = HidReportIntervalUs;
        if (!row.programSends)
            unit->poke(address, data);
        auto *hid = new HIDDevice;
        hid->open(QStringLiteral("8636::3::B1"));
        device = hid;
        auto *tolvek = new TolvekTransferWorker(hid);
        worker = tolvek;
        begin = [=] {
            if (row.programSends)
                tolvek->beginSend(programFile);
            else
                tolvek->beginReceive(programFile, int(address), int(size));
            return true;
        };
        verify = [=] {
            if (row.programSends)
                return unit->peek(address, int(size)) == data;
            QFile file(programFile);
            return file.open(QIODevice::ReadOnly) && file.readAll() == data;
        };
    }
    static SimUsbBus usbBus;
    if (row.link == Link::Usb) {
        usbBus.install();
        UsbAppContext::instance();
        SimUsbDevice *unit = usbBus.plug(QStringLiteral("C1"));
        unit->latencyMs = row.protocol == Protocol::UsbBulk ? UsbBulkLatencyMs : UsbControlLatencyMs;
        if (!row.programSends)
            unit->readFile = data;
        auto *usb = new UsbDevice;
        usb->open(QStringLiteral("8636::4::C1"));
        device = usb;
        if (row.protocol == Protocol::UsbBulk) {
            auto *bulk = new UsbBulkTransferWorker(usb);
            worker = bulk;
            begin = [=] {
                bulk->beginSend(programFile, WriteFileHeader::MapPack);
                return true;
            };
            verify = [=] { return unit->received == data; };
        } else {
            auto *control = new UsbControlTransferWorker(usb);
            worker = control;
            begin = [=] {
                control->beginReceive(programFile, UsbDevice::READ_ROUNDS_HEADER);
                return true;
            };
            verify = [=] {
                QFile file(programFile);
                return file.open(QIODevice::ReadOnly) && file.readAll() == data;
            };
        }
    }
    if (!device || !worker || !device->isOpen()) {
        result.failure = QStringLiteral("the simulated device did not open");
        delete device;
        return result;
    }
    QEventLoop loop;
    bool success = false;
    bool finished = false;
    StatusResult error;
    QObject::connect(worker, &DeviceTransferWorker::errorOccurred, &loop,
                     [&error](const StatusResult &result) { error = result; });
    QObject::connect(worker, &DeviceTransferWorker::finished, &loop, [&](bool ok) {
        success = ok;
        finished = true;
        loop.quit();
    });
    const int linesBefore = g_logLines.load();
    StallProbe stalls;
    TurnaroundProbe turnaround(device, true);
    QElapsedTimer clock;
    clock.start();
    begin();
    bool hung = false;
    if (!finished)
        hung = !execBounded(loop, ownLimitMs(row, size));
    result.seconds = clock.nsecsElapsed() / 1e9;
    result.logLines = g_logLines.load() - linesBefore;
    result.stallMs = stalls.longest();
    result.turnaroundMs = turnaround.meanMs();
    result.payload = size;
    result.ok = !hung && success && verify();
    if (hung)
        result.failure =
            QStringLiteral("hung: the transfer had not ended after %1 s").arg(ownLimitMs(row, size) / 1000);
    else if (!result.ok)
        result.failure = success ? QStringLiteral("the file arrived damaged") : describeFailure(error);
    device->close();
    QEventLoop settle;
    QTimer::singleShot(200, &settle, &QEventLoop::quit);
    settle.exec();
    delete device;
    result.peakKb = peakResidentKb();
    return result;
}

// lrzsz's sx sends the file over the same path as the program's sending rows: sx on the program's
// side of the paced pty, devicesim's own XMODEM receiver (a real receiver asking every 150 ms, the
// same check) at the far end. Only the sender differs, so the row is the reference for each
// XMODEM row. (An earlier anchor ran lrzsz's rx behind devicesim's relay: two more pipes and
// another process's wake-ups per packet, about 5 ms a packet that the program's rows never paid.)
RunResult runAnchor(const Row &row, qint64 size, const QString &devicesim)
{
    RunResult result;
    QTemporaryDir dir;
    const QString programFile = dir.filePath(QStringLiteral("program.bin"));
    const QString deviceFile = dir.filePath(QStringLiteral("device.bin"));
    {
        QFile file(row.programSends ? programFile : deviceFile);
        if (!file.open(QIODevice::WriteOnly)) {
            result.failure = QStringLiteral("cannot write the source file");
            return result;
        }
        file.write(pattern(size));
    }
    const bool oneK = row.mode == DeviceXModemWorker::XModem_1k;
    const bool crc = row.mode != DeviceXModemWorker::XModem_128;
    QStringList deviceArguments{QStringLiteral("--link"), QStringLiteral("pty"), QStringLiteral("--baud"),
                                QString::number(row.baud)};
    if (row.programSends) {
        deviceArguments << QStringLiteral("--ask-every") << QStringLiteral("150") << QStringLiteral("--real-receiver")
                        << QStringLiteral("--role") << QStringLiteral("receive") << QStringLiteral("--check")
                        << (crc ? QStringLiteral("crc") : QStringLiteral("sum")) << QStringLiteral("--out")
                        << deviceFile;
    } else {
        // The receiving anchor: devicesim's sender, as in the program's receiving rows, to rx.
        deviceArguments << QStringLiteral("--role") << QStringLiteral("send") << QStringLiteral("--block")
                        << QString::number(row.deviceBlock) << QStringLiteral("--file") << deviceFile;
    }
    QProcess simulator;
    const QString slave = startDevicesim(simulator, devicesim, deviceArguments, QString(), &result.failure);
    if (slave.isEmpty())
        return result;
    QProcess sender;
    sender.setStandardInputFile(slave);
    sender.setStandardOutputFile(slave);
    sender.setStandardErrorFile(QProcess::nullDevice());
    QStringList arguments;
    if (!row.programSends)
        arguments << QStringLiteral("-X") << QStringLiteral("-b") << QStringLiteral("-q")
                  << (crc ? QStringList{QStringLiteral("-c")} : QStringList());
    else if (oneK)
        arguments << QStringLiteral("-k");
    // rx writes only below its working directory (it refuses a path that leaves it).
    sender.setWorkingDirectory(dir.path());
    arguments << QFileInfo(programFile).fileName();
    const QString tool = row.programSends ? QStringLiteral("sx") : QStringLiteral("rx");
    QElapsedTimer clock;
    clock.start();
    sender.start(tool, arguments);
    if (!sender.waitForStarted(10000)) {
        result.failure = tool + QStringLiteral(" did not start (lrzsz installed?)");
        return result;
    }
    QByteArray told;
    const int limitMs = ownLimitMs(row, size);
    if (!row.programSends) {
        // rx ends once it has answered the EOT, and on its way out flushes its terminal: the
        // last ACK may never reach devicesim, whose "done" is then no measure. rx's own end
        // and the file it wrote are.
        if (sender.waitForFinished(limitMs) && sender.exitStatus() == QProcess::NormalExit)
            told = sender.exitCode() == 0 ? QByteArray("done ok") : QByteArray("done failed by rx");
    }
    while (!told.contains("done") && simulator.state() == QProcess::Running && clock.elapsed() < limitMs
           && simulator.waitForReadyRead(int(qMax<qint64>(1, limitMs - clock.elapsed()))))
        told += simulator.readAll();
    result.seconds = clock.nsecsElapsed() / 1e9;
    if (!told.contains("done")) {
        // sx and devicesim end with their QProcess objects, by PID.
        result.failure = QStringLiteral("hung: the reference had not ended after %1 s").arg(limitMs / 1000);
        return result;
    }
    sender.waitForFinished(10000);
    // A sending devicesim may linger for an ACK that rx flushed away: it has nothing more to say.
    if (!row.programSends)
        simulator.kill();
    simulator.waitForFinished(10000);
    result.payload = size;
    QFile sent(row.programSends ? programFile : deviceFile);
    QFile arrived(row.programSends ? deviceFile : programFile);
    if (!told.contains("done ok") || !sent.open(QIODevice::ReadOnly) || !arrived.open(QIODevice::ReadOnly)) {
        const int at = told.lastIndexOf("done");
        result.failure = at < 0 ? QStringLiteral("the transfer failed: devicesim ended without a result")
                                : QStringLiteral("the transfer failed: devicesim: ")
                + QString::fromUtf8(told.mid(at).split('\n').value(0)).trimmed();
        return result;
    }
    const QByteArray original = sent.readAll();
    QByteArray taken = arrived.readAll();
    // XMODEM pads the last block.
    while (taken.size() > original.size() && taken.endsWith(char(0x1A)))
        taken.chop(1);
    result.ok = taken == original;
    if (!result.ok)
        result.failure = QStringLiteral("the file arrived damaged");
    return result;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One link of each kind opened and left idle: the CPU time of this process (every thread of the
// program; the serial, TCP and multicast ends are idle notifiers here too) and the GUI thread's
// wake-ups over the window. Then a close with work outstanding where the link has any (bytes the
// serial device does not take, a vendor request in flight, a HID request unanswered): how long
// close() took and the longest the event loop stood still until closed().
RunResult runIdle(const Row &row, int idleSeconds)
{
    RunResult result;
    std::unique_ptr<QObject> end;
    std::function<void()> beforeClose;
    Device *device = nullptr;
    QString endPoint;
    FerrowSettings settings;
    SerialDevice::setSettings(&settings);
    static SimHidBus hidBus;
    static SimUsbBus usbBus;
    switch (row.link) {
    case Link::Pty: {
        auto *pty = new PtyDeviceSimulator;
        end.reset(pty);
        pty->setLineRate(row.baud);
        endPoint = pty->portName();
        auto *serial = new SerialDevice;
        device = serial;
        beforeClose = [pty, serial] {
            pty->setReading(false);
            serial->write(QByteArray(64 * 1024, 'x'));
            spin(50);
        };
        break;
    }
    case Link::Tcp: {
        auto *tcp = new TcpDeviceSimulator;
        end.reset(tcp);
        endPoint = tcp->endPoint();
        device = new TcpDevice;
        break;
    }
    case Link::Multicast: {
        const QHostAddress program(QStringLiteral("127.0.0.1"));
        const QHostAddress group(QStringLiteral("239.255.70.1"));
        const quint16 port = MulticastDeviceSimulator::freePort(program);
        end.reset(new MulticastDeviceSimulator(group, port, QHostAddress(QStringLiteral("127.0.0.2"))));
        endPoint = program.toString() + QLatin1Char('/') + group.toString() + QLatin1Char(':') + QString::number(port);
        device = new MulticastDevice;
        break;
    }
    case Link::Hid: {
        hidBus.install();
        SimHidDevice *unit = hidBus.plug(QStringLiteral("I1"));
        unit->reportIntervalUs = HidReportIntervalUs;
        endPoint = QStringLiteral("8636::3::I1");
        auto *hid = new HIDDevice;
        device = hid;
        beforeClose = [unit, hid] {
            unit->dropReplies = 1;
            hid->requestPing();
            spin(20);
        };
        break;
    }
    case Link::Usb: {
        usbBus.install();
        UsbAppContext::instance();
        SimUsbDevice *unit = usbBus.plug(QStringLiteral("I2"));
        endPoint = QStringLiteral("8636::4::I2");
        auto *usb = new UsbDevice;
        device = usb;
        beforeClose = [unit, usb] {
            unit->latencyMs = 10000;
            usb->writeRequest(UsbDevice::READ_SYNC_READY);
            spin(20);
        };
        break;
    }
    default:
        result.failure = QStringLiteral("no idle measurement for this link");
        return result;
    }
    if (!openAndWait(device, endPoint, &result.failure))
        return result;
    spin(500);

    quint64 wakeups = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, device,
                     [&wakeups] { ++wakeups; });
    const double cpuBefore = cpuSeconds();
    QElapsedTimer window;
    window.start();
    spin(idleSeconds * 1000);
    const double seconds = window.nsecsElapsed() / 1e9;
    result.cpuPercent = 100.0 * (cpuSeconds() - cpuBefore) / seconds;
    result.wakeupsPerSecond = wakeups / seconds;
    QObject::disconnect(QAbstractEventDispatcher::instance(), nullptr, device, nullptr);

    if (beforeClose)
        beforeClose();
    QEventLoop closeLoop;
    QObject::connect(device, &Device::closed, &closeLoop, &QEventLoop::quit);
    QTimer::singleShot(20000, &closeLoop, &QEventLoop::quit);
    StallProbe stalls;
    QElapsedTimer closing;
    closing.start();
    const StatusResult closed = device->close();
    result.closeCallMs = closing.elapsed();
    if (device->isClosing())
        closeLoop.exec();
    result.closeTotalMs = closing.elapsed();
    result.stallMs = qMax(stalls.longest(), result.closeCallMs);
    result.ok = closed.isSuccessful() && !device->isOpen() && !device->isClosing();
    if (!result.ok)
        result.failure = QStringLiteral("the close did not finish");
    delete device;
    result.peakKb = peakResidentKb();
    return result;
}

QString describeMachine()
{
    QString cpu;
    QFile info(QStringLiteral("/proc/cpuinfo"));
    if (info.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                cpu = QString::fromUtf8(line.mid(line.indexOf(':') + 1)).trimmed();
                break;
            }
        }
    }
    return QStringLiteral("%1, %2 logical CPUs, %3 %4, Qt %5")
        .arg(cpu)
        .arg(QThread::idealThreadCount())
        .arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion(), QString::fromLatin1(qVersion()));
}

// The one-minute load average of the machine now (/proc/loadavg).
double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

// A row's Result column. The vendor USB bulk send waits 1 s after its last packet before it asks
// for the unit's status; its ceiling counts the packets alone, so the row also gives the rate
// without that wait.
QString resultText(const Row &row, bool ok, const QString &failure, qint64 size, double seconds, double ceiling)
{
    if (!ok)
        return QStringLiteral("FAILED ") + failure;
    if (row.protocol != Protocol::UsbBulk)
        return QStringLiteral("ok");
    const double pause = UsbBulkTransferWorker::DefaultFinalStatusDelayMs / 1000.0;
    const double rate = seconds > pause ? size / (seconds - pause) : 0;
    return QStringLiteral("ok; the ceiling leaves out the 1 s pause before the status check; without it: %1 B/s, %2%")
        .arg(rate, 0, 'f', 0)
        .arg(100.0 * rate / ceiling, 0, 'f', 1);
}

struct Run
{
    bool ok = false;
    double seconds = 0;
    QString turnaround;
    QMap<QString, QString> fields;
};

// How long one child run may take before it counts as hung: four times the file's time on the
// slowest line the row can run at (a pty row's own rate; a socket or USB row is never slower than
// 115200 baud here) and two minutes for starting, handshakes, retries and a loaded machine.
int childLimitMs(const Row &row, qint64 size)
{
    constexpr int SlackMs = 120000;
    const qint64 baud = row.link == Link::Pty && row.baud > 0 ? row.baud : 115200;
    return int(qMin<qint64>(4 * size * 10 * 1000 / baud + SlackMs, std::numeric_limits<int>::max()));
}

// Waits for a child run within its limit; a child that hangs is ended by its PID (its devicesim
// and lrzsz go with it: they end when their parent's pty or pipes close) and its row fails.
bool finishChild(QProcess &child, int limitMs, QString *failure)
{
    if (child.waitForFinished(limitMs))
        return true;
    if (child.state() == QProcess::NotRunning) {
        *failure = QStringLiteral("the run did not start: ") + child.errorString();
        return false;
    }
    child.kill();
    child.waitForFinished(10000);
    *failure = QStringLiteral("hung: no result after %1 s, ended").arg(limitMs / 1000);
    return false;
}

Run runChild(const Row &row, qint64 size, const QString &devicesim)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--run"), row.name, QStringLiteral("--size"), QString::number(size),
                 QStringLiteral("--devicesim"), devicesim});
    QString hung;
    const bool ended = finishChild(child, childLimitMs(row, size), &hung);
    Run run;
    run.fields = resultFields(QString::fromUtf8(child.readAllStandardOutput()));
    if (!ended) {
        run.fields.insert(QStringLiteral("ok"), QStringLiteral("0"));
        run.fields.insert(QStringLiteral("failure"), hung);
    }
    run.seconds = run.fields.value(QStringLiteral("seconds")).toDouble();
    run.ok = run.fields.value(QStringLiteral("ok")) == QLatin1String("1");
    run.turnaround = run.fields.value(QStringLiteral("turnaround_ms"));
    if ((row.protocol == Protocol::XModem || row.protocol == Protocol::Anchor) && run.seconds > 0)
        run.turnaround = QString::number(xmodemTurnaroundMs(row, size, run.seconds), 'f', 2);
    return run;
}

QString minMedianMax(QList<double> values, int precision)
{
    if (values.isEmpty())
        return QStringLiteral("-");
    std::sort(values.begin(), values.end());
    const int n = values.size();
    const double median = n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
    return QStringLiteral("%1 / %2 / %3")
        .arg(values.first(), 0, 'f', precision)
        .arg(median, 0, 'f', precision)
        .arg(values.last(), 0, 'f', precision);
}

// The selected rows in turn, `passes` times over (A B C A B C ...), so that every row meets the
// same minutes of the machine's load; each row's rate is also taken as a ratio to the first
// row's rate in the same pass (select the anchor first).
void runPasses(const QList<Row> &selected, qint64 size, int passes, const QString &devicesim, double tcpCeiling)
{
    QVector<QList<double>> rates(selected.size());
    QVector<QList<double>> turnarounds(selected.size());
    QVector<QList<double>> ratios(selected.size());
    QList<double> loads;
    QStringList failures;
    for (int pass = 0; pass < passes; ++pass) {
        double firstRate = 0;
        for (int i = 0; i < selected.size(); ++i) {
            loads << loadAverage();
            const Run run = runChild(selected.at(i), size, devicesim);
            const double rate = run.ok && run.seconds > 0 ? size / run.seconds : 0;
            say(QStringLiteral("pass %1: %2: %3 B/s, turnaround %4 ms, load %5%6")
                    .arg(pass + 1)
                    .arg(selected.at(i).name)
                    .arg(rate, 0, 'f', 0)
                    .arg(run.turnaround)
                    .arg(loads.last(), 0, 'f', 1)
                    .arg(run.ok ? QString()
                                : QStringLiteral(" FAILED ") + run.fields.value(QStringLiteral("failure"))));
            if (!run.ok) {
                failures << selected.at(i).name;
                continue;
            }
            if (i == 0)
                firstRate = rate;
            rates[i] << rate;
            turnarounds[i] << run.turnaround.toDouble();
            if (firstRate > 0)
                ratios[i] << rate / firstRate;
        }
    }
    loads << loadAverage();
    say(QStringLiteral("\n%1 passes of %2 bytes; load average %3 (min / median / max over the runs)\n")
            .arg(passes)
            .arg(size)
            .arg(minMedianMax(loads, 1)));
    say(QStringLiteral("| Row | Runs | Payload B/s min / median / max | Of the line (median) | Turnaround ms min / "
                       "median / max | Ratio to %1, same pass |")
            .arg(selected.value(0).name));
    say(QStringLiteral("|---|---:|---:|---:|---:|---:|"));
    for (int i = 0; i < selected.size(); ++i) {
        QList<double> sorted = rates.at(i);
        std::sort(sorted.begin(), sorted.end());
        const double ceiling = ceilingOf(selected.at(i), tcpCeiling);
        const double median = sorted.isEmpty() ? 0 : sorted.at(sorted.size() / 2);
        QList<double> percents;
        for (double ratio : ratios.at(i))
            percents << 100.0 * ratio;
        say(QStringLiteral("| %1 | %2 | %3 | %4% | %5 | %6 |")
                .arg(selected.at(i).name)
                .arg(rates.at(i).size())
                .arg(minMedianMax(rates.at(i), 0))
                .arg(ceiling > 0 ? 100.0 * median / ceiling : 0, 0, 'f', 1)
                .arg(minMedianMax(turnarounds.at(i), 2))
                .arg(i == 0 ? QStringLiteral("(the reference)") : minMedianMax(percents, 1) + QStringLiteral(" %")));
    }
    if (!failures.isEmpty())
        say(QStringLiteral("failed runs: ") + failures.join(QStringLiteral(", ")));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    ErrorProvider errors;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Transfer benchmark of the device layer."));
    parser.addHelpOption();
    parser.addOption(
        {QStringLiteral("rows"), QStringLiteral("only rows matching this expression"), QStringLiteral("regex")});
    parser.addOption({QStringLiteral("sizes"), QStringLiteral("comma-separated sizes in bytes"), QStringLiteral("list"),
                      QStringLiteral("1024,1048576,52428800")});
    parser.addOption({QStringLiteral("run"), QStringLiteral("run one row in this process"), QStringLiteral("row")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("size of the one run"), QStringLiteral("bytes")});
    parser.addOption(
        {QStringLiteral("devicesim"), QStringLiteral("path of the device simulator"), QStringLiteral("path")});
    parser.addOption({QStringLiteral("markdown"), QStringLiteral("print the table in Markdown")});
    parser.addOption({QStringLiteral("begin-on-input"),
                      QStringLiteral("with --run (XMODEM and raw file rows): say \"ready\" before the link opens, "
                                     "and go on at the next line of input")});
    parser.addOption(
        {QStringLiteral("passes"),
         QStringLiteral(
             "run the selected rows in turn this many times at the first size, and print min / median / max"),
         QStringLiteral("count")});
    parser.addOption({QStringLiteral("idle-seconds"), QStringLiteral("length of the idle window of the idle-link rows"),
                      QStringLiteral("seconds"), QStringLiteral("30")});
    parser.process(app);

    const QString devicesim = devicesimPath(parser.value(QStringLiteral("devicesim")));
    const QList<Row> rows = allRows();

    if (parser.isSet(QStringLiteral("run"))) {
        qInstallMessageHandler(countingHandler);
        const QString name = parser.value(QStringLiteral("run"));
        for (const Row &row : rows) {
            if (row.name != name)
                continue;
            RunResult r;
            const qint64 size = parser.value(QStringLiteral("size")).toLongLong();
            if (row.protocol == Protocol::Idle)
                r = runIdle(row, parser.value(QStringLiteral("idle-seconds")).toInt());
            else if (row.protocol == Protocol::Anchor)
                r = runAnchor(row, size, devicesim);
            else if (row.link == Link::Hid || row.link == Link::Usb)
                r = runInProcess(row, size);
            else
                r = runOne(row, size, devicesim, parser.isSet(QStringLiteral("begin-on-input")));
            say(QStringLiteral("result cpu_percent=%1 wakeups_per_s=%2 close_call_ms=%3 close_total_ms=%4 ")
                    .arg(r.cpuPercent, 0, 'f', 3)
                    .arg(r.wakeupsPerSecond, 0, 'f', 2)
                    .arg(r.closeCallMs)
                    .arg(r.closeTotalMs)
                + QStringLiteral(
                      "ok=%1 seconds=%2 payload=%3 turnaround_ms=%4 peak_kb=%5 stall_ms=%6 log_lines=%7 failure=%8")
                      .arg(r.ok)
                      .arg(r.seconds, 0, 'f', 3)
                      .arg(r.payload)
                      .arg(r.turnaroundMs, 0, 'f', 3)
                      .arg(r.peakKb)
                      .arg(r.stallMs)
                      .arg(r.logLines)
                      .arg(r.failure));
            if (!r.ok)
                printRecentLines();
            return r.ok ? 0 : 1;
        }
        say(QStringLiteral("result ok=0 failure=no such row"));
        return 2;
    }

    const QRegularExpression filter(parser.value(QStringLiteral("rows")), QRegularExpression::CaseInsensitiveOption);
    QList<qint64> sizes;
    for (const QString &size : parser.value(QStringLiteral("sizes")).split(QLatin1Char(',')))
        sizes << size.toLongLong();
    const double tcpCeiling = loopbackCeiling();
    const bool markdown = parser.isSet(QStringLiteral("markdown"));
    QStringList table;
    table << QStringLiteral("| Row | Size | Payload B/s | Ceiling B/s | Ratio | Turnaround ms | Peak memory KB | "
                            "Longest stall ms | Log lines | Result |")
          << QStringLiteral("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|");
    say(QStringLiteral("machine: %1").arg(describeMachine()));
    say(QStringLiteral("loopback TCP ceiling: %1 B/s").arg(tcpCeiling, 0, 'f', 0));
    QStringList idleTable;
    idleTable << QStringLiteral("| Link | Idle window s | CPU % of one core | GUI wake-ups/s | close() took ms | Until "
                                "closed() ms | Longest GUI stall in the close ms | Peak memory KB | Result |")
              << QStringLiteral("|---|---:|---:|---:|---:|---:|---:|---:|---|");
    const QString idleSeconds = parser.value(QStringLiteral("idle-seconds"));
    if (parser.isSet(QStringLiteral("passes"))) {
        QList<Row> selected;
        for (const Row &row : rows) {
            if (filter.match(row.name).hasMatch() && row.protocol != Protocol::Idle && sizes.value(0) <= row.maxSize)
                selected << row;
        }
        runPasses(selected, sizes.value(0), parser.value(QStringLiteral("passes")).toInt(), devicesim, tcpCeiling);
        return 0;
    }
    for (const Row &row : rows) {
        if (!filter.match(row.name).hasMatch())
            continue;
        if (row.protocol == Protocol::Idle) {
            QStringList arguments{QStringLiteral("--run"), row.name, QStringLiteral("--idle-seconds"), idleSeconds};
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            if (row.link == Link::Multicast) {
                // Group traffic stays inside a network namespace of its own, with only loopback.
                const bool plain =
                    QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-n"), QStringLiteral("true")}) == 0;
                child.start(QStringLiteral("unshare"),
                            QStringList{plain ? QStringLiteral("-n") : QStringLiteral("-rn"), QStringLiteral("sh"),
                                        QStringLiteral("-c"), QStringLiteral("ip link set lo up && exec \"$0\" \"$@\""),
                                        QCoreApplication::applicationFilePath()}
                                + arguments);
            } else {
                child.start(QCoreApplication::applicationFilePath(), arguments);
            }
            // An idle run takes its seconds and a close: two minutes more mean it hung.
            QString hung;
            const bool ended = finishChild(child, (idleSeconds.toInt() + 120) * 1000, &hung);
            const QString output = QString::fromUtf8(child.readAllStandardOutput());
            QMap<QString, QString> fields = resultFields(output);
            if (!ended) {
                fields.insert(QStringLiteral("ok"), QStringLiteral("0"));
                fields.insert(QStringLiteral("failure"), hung);
            }
            const bool ok = fields.value(QStringLiteral("ok")) == QLatin1String("1");
            const QString line =
                QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 |")
                    .arg(row.name, idleSeconds, fields.value(QStringLiteral("cpu_percent")),
                         fields.value(QStringLiteral("wakeups_per_s")), fields.value(QStringLiteral("close_call_ms")),
                         fields.value(QStringLiteral("close_total_ms")), fields.value(QStringLiteral("stall_ms")),
                         fields.value(QStringLiteral("peak_kb")),
                         ok ? QStringLiteral("ok")
                            : QStringLiteral("FAILED ") + fields.value(QStringLiteral("failure")));
            idleTable << line;
            say(line);
            continue;
        }
        for (qint64 size : sizes) {
            const double ceiling = ceilingOf(row, tcpCeiling);
            if (size > row.maxSize) {
                table << QStringLiteral("| %1 | %2 | | %3 | | | | | | not run: %4 s at the ceiling |")
                             .arg(row.name)
                             .arg(size)
                             .arg(ceiling, 0, 'f', 0)
                             .arg(size / ceiling, 0, 'f', 0);
                continue;
            }
            const Run run = runChild(row, size, devicesim);
            const QMap<QString, QString> &fields = run.fields;
            const double seconds = run.seconds;
            const double rate = seconds > 0 ? size / seconds : 0;
            const bool ok = run.ok;
            const QString turnaround = run.turnaround;
            const QString line =
                QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 | %10 |")
                    .arg(row.name)
                    .arg(size)
                    .arg(rate, 0, 'f', 0)
                    .arg(ceiling, 0, 'f', 0)
                    .arg(ceiling > 0 ? QString::number(100.0 * rate / ceiling, 'f', 1) + QLatin1Char('%') : QString())
                    .arg(turnaround)
                    .arg(fields.value(QStringLiteral("peak_kb")))
                    .arg(fields.value(QStringLiteral("stall_ms")))
                    .arg(fields.value(QStringLiteral("log_lines")))
                    .arg(resultText(row, ok, fields.value(QStringLiteral("failure")), size, seconds, ceiling));
            table << line;
            say(line);
        }
    }
    if (markdown) {
        say(QLatin1Char('\n') + table.join(QLatin1Char('\n')));
        if (idleTable.size() > 2)
            say(QLatin1Char('\n') + idleTable.join(QLatin1Char('\n')));
    }
    return 0;
}
