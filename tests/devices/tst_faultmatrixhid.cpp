// The link-fault matrix over the HID link: the block transfer to and from a simulated handheld,
// with each fault struck after a few blocks. Every run ends in bounded time with exactly one
// finish, a failure carries a code, no partial file is left in place, the log stays bounded,
// and the same HIDDevice opens again and moves the file cleanly.
#include "devices/links/hid/hiddevice.h"
#include "devices/transfers/qxfileheader.h"
#include "devices/transfers/tolvektransferworker.h"
#include "tests/support/devices/faultmatrixrows.h"
#include "tests/support/devices/transferfolder.h"
#include "tests/support/devices/transferoutcome.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tools/simulators/usb/simhidbus.h"

#include <QPointer>
#include <QTimer>

#include <functional>

namespace {
constexpr quint32 Address = 0x1000;
constexpr int FileSize = 2000;
constexpr int FinishWithinMs = 20000;
constexpr int MaxLogLines = 60;
// Blocks that go through before the fault strikes.
constexpr int BlocksBeforeFault = 5;
const QString Serial = QStringLiteral("F1");
const QString EndPoint = QStringLiteral("8636::3::F1");

QByteArray content()
{
    QByteArray bytes(FileSize, Qt::Uninitialized);
    for (int i = 0; i < FileSize; ++i)
        bytes[i] = char((i * 37) ^ (i >> 4));
    return bytes;
}

QByteArray qxFile(const QByteArray &data)
{
    QxFileHeader header;
    header.id = "QX";
    header.major = 1;
    header.minor = 0;
    header.continuation = 0;
    header.address = Address;
    header.length = quint32(data.size());
    return header.toData() + data;
}

enum class Expect { Failure, Success, Either };

struct Fault
{
    QString name;
    Expect expect;
    // Block writes need no reply from the device: faults that only touch replies may leave a
    // send unharmed, and then the device must hold the whole file.
    bool sendNeedsNoReply = false;
    QString notApplicable;
    std::function<void(SimHidBus &, SimHidDevice *&)> strike;
};

QList<Fault> faults()
{
    return {
        {QStringLiteral("unplug mid-transfer"), Expect::Failure, false, QString(),
         [](SimHidBus &bus, SimHidDevice *&unit) { bus.unplug(unit); }},
        // A report nobody asked for arrives between the replies.
        {QStringLiteral("noise bytes"), Expect::Either, false, QString(),
         [](SimHidBus &, SimHidDevice *&unit) { unit->queueReport(QByteArray("\x07noise on the line", 18)); }},
        // Every request from now on is refused by the device.
        {QStringLiteral("NAK storm"), Expect::Failure, false, QString(),
         [](SimHidBus &, SimHidDevice *&unit) { unit->refuseWrites = true; }},
        {QStringLiteral("CAN"), Expect::Failure, false,
         QStringLiteral("the HID block transfer has no cancel from the device"), nullptr},
        {QStringLiteral("silence"), Expect::Failure, true, QString(),
         [](SimHidBus &, SimHidDevice *&unit) { unit->dropReplies = 1000000; }},
        // Replies that carry less than they should, or a length that cannot be.
        {QStringLiteral("device error reply"), Expect::Failure, true, QString(),
         [](SimHidBus &, SimHidDevice *&unit) {
             unit->shortReplyBy = 12;
             unit->overrideLength = true;
             unit->lengthField = -1;
         }},
    };
}
} // namespace

class TestFaultMatrixHid : public QObject
{
    Q_OBJECT

    TransferFolder m_files;
    SimHidBus m_bus;
    // Every unit a row plugged; a row that stops early leaves its unit for cleanup() to pull, so
    // the next row's device does not open a leftover with the same serial number.
    QList<SimHidDevice *> m_units;

    SimHidDevice *plugUnit()
    {
        SimHidDevice *unit = m_bus.plug(Serial);
        m_units.append(unit);
        return unit;
    }

    struct Outcome : TransferOutcome
    {
        int logLines = 0;
    };

    Outcome transfer(HIDDevice *device, SimHidDevice *&unit, bool programSends, const Fault *fault)
    {
        Outcome outcome;
        MessageCapture capture;
        QPointer<TolvekTransferWorker> worker = new TolvekTransferWorker(device);
        worker->setIdleTimeout(1500);
        watchTransfer(worker.data(), &outcome, this);
        // An unplug strikes once a few blocks have gone through; the simulated handheld has no
        // hook inside a block, and a whole transfer may pass within a few turns of the event
        // loop, so the other faults are in place from the first block on.
        QTimer striker;
        if (fault && fault->name != QLatin1String("unplug mid-transfer")) {
            fault->strike(m_bus, unit);
        } else if (fault) {
            connect(&striker, &QTimer::timeout, this, [&] {
                const int blocks = programSends ? unit->dataWrites.size() : unit->dataReads.size();
                if (blocks >= BlocksBeforeFault) {
                    striker.stop();
                    fault->strike(m_bus, unit);
                }
            });
            striker.start(0);
        }
        if (programSends)
            worker->beginSend(m_files.path(QStringLiteral("send.qx")));
        else
            worker->beginReceive(m_files.path(QStringLiteral("received.bin")), int(Address), FileSize);
        waitUntilFinishedAndDeleted(outcome, worker, FinishWithinMs);
        striker.stop();
        outcome.logLines = capture.items().size();
        return outcome;
    }

private slots:
    void cleanup()
    {
        for (SimHidDevice *unit : qAsConst(m_units)) {
            if (!unit->unplugged)
                m_bus.unplug(unit);
        }
        m_units.clear();
    }

    void initTestCase()
    {
        m_bus.install();
        m_files.writeFile(QStringLiteral("send.qx"), qxFile(content()));
    }

    void faultsEndCleanlyAndTheDeviceWorksAgain_data()
    {
        QStringList names;
        for (const Fault &fault : faults())
            names.append(fault.name);
        addFaultMatrixRows(QStringLiteral("hid"), names);
    }

    void faultsEndCleanlyAndTheDeviceWorksAgain()
    {
        QFETCH(int, faultIndex);
        QFETCH(bool, programSends);
        Fault fault = faults().at(faultIndex);
        if (!fault.notApplicable.isEmpty())
            QSKIP(qPrintable(fault.notApplicable));
        if (programSends && fault.sendNeedsNoReply)
            fault.expect = Expect::Either;

        const QByteArray data = content();
        m_files.writeFile(QStringLiteral("received.bin"), "earlier file");
        SimHidDevice *unit = plugUnit();
        unit->poke(Address, programSends ? QByteArray(FileSize, '\0') : data);
        HIDDevice device;
        QVERIFY(device.open(EndPoint).isSuccessful());

        const Outcome outcome = transfer(&device, unit, programSends, &fault);
        QCOMPARE(outcome.finishes, 1);
        QVERIFY2(outcome.logLines <= MaxLogLines, qPrintable(QStringLiteral("%1 log lines").arg(outcome.logLines)));
        QVERIFY(m_files.partialFiles().isEmpty());
        const QByteArray inPlace = m_files.readFile(QStringLiteral("received.bin"));
        if (!outcome.success) {
            QVERIFY(fault.expect != Expect::Success);
            QVERIFY(!outcome.code.isEmpty());
            QCOMPARE(inPlace, QByteArray("earlier file"));
        } else {
            QVERIFY2(fault.expect != Expect::Failure, "the transfer reported success through the fault");
            if (programSends)
                QCOMPARE(unit->peek(Address, FileSize), data);
            else
                QCOMPARE(inPlace, data);
        }

        // Plugged back in (a fresh unit where it was pulled or spoilt), the same device object
        // opens again and moves the file.
        device.close();
        QTRY_VERIFY_WITH_TIMEOUT(!device.isOpen() && !device.isClosing(), 10000);
        if (!unit->unplugged)
            m_bus.unplug(unit);
        unit = plugUnit();
        unit->poke(Address, programSends ? QByteArray(FileSize, '\0') : data);
        QVERIFY(device.open(EndPoint).isSuccessful());
        const Outcome again = transfer(&device, unit, programSends, nullptr);
        QCOMPARE(again.finishes, 1);
        QVERIFY2(again.success, qPrintable(again.code));
        if (programSends) {
            QCOMPARE(unit->peek(Address, FileSize), data);
        } else {
            QCOMPARE(m_files.readFile(QStringLiteral("received.bin")), data);
        }
        device.close();
        QTRY_VERIFY_WITH_TIMEOUT(!device.isOpen() && !device.isClosing(), 10000);
    }
};

FERROW_TEST_MAIN(TestFaultMatrixHid)
#include "tst_faultmatrixhid.moc"
