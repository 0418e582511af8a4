// The link-fault matrix over the vendor USB link: a bulk file write and a control-request file
// read against a simulated unit, each under every fault. Every run ends in bounded time with
// exactly one finish, a failure carries a code, no partial file is left in place, the log stays
// bounded, and the same UsbDevice opens again and moves the file cleanly.
#include "devices/links/usb/usbappcontext.h"
#include "devices/transfers/usbbulktransferworker.h"
#include "devices/transfers/usbcontroltransferworker.h"
#include "devices/links/usb/usbdevice.h"
#include "devices/links/usb/usbeventworker.h"
#include "devices/transfers/writefileheader.h"
#include "tests/support/devices/faultmatrixrows.h"
#include "tests/support/devices/transferfolder.h"
#include "tests/support/devices/transferoutcome.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tools/simulators/usb/simusbbus.h"

#include <QElapsedTimer>
#include <QPointer>

#include <functional>

namespace {
constexpr int FileSize = 3 * 4096 + 100;
constexpr int FinishWithinMs = 20000;
constexpr int MaxLogLines = 60;
const QString Serial = QStringLiteral("U1");
const QString EndPoint = QStringLiteral("8636::4::U1");

QByteArray content()
{
    QByteArray bytes(FileSize, Qt::Uninitialized);
    for (int i = 0; i < FileSize; ++i)
        bytes[i] = char((i * 53) ^ (i >> 5));
    return bytes;
}

enum class Expect { Failure, Either };

QList<int> repeated(int value, int times)
{
    QList<int> list;
    for (int i = 0; i < times; ++i)
        list.append(value);
    return list;
}

struct Fault
{
    QString name;
    Expect expect;
    QString notApplicable;
    std::function<void(SimUsbDevice *, bool programSends)> apply;
};

QList<Fault> faults()
{
    return {
        {QStringLiteral("unplug mid-transfer"), Expect::Failure, QString(),
         [](SimUsbDevice *unit, bool programSends) {
             unit->unplugOn = programSends ? SimUsbDevice::BulkKey : int(UsbDevice::READ_PACKET_DATA);
         }},
        // One answer the program does not know (a status byte no unit sends).
        {QStringLiteral("noise bytes"), Expect::Either, QString(),
         [](SimUsbDevice *unit, bool programSends) {
             if (programSends)
                 unit->readySequence = {9};
             else
                 unit->emptyReplies = {quint8(UsbDevice::READ_PACKET_DATA)};
         }},
        // The unit refuses every time: never ready, or every block read stalls.
        {QStringLiteral("NAK storm"), Expect::Failure, QString(),
         [](SimUsbDevice *unit, bool programSends) {
             if (programSends)
                 unit->readySequence = repeated(0, 1000);
             else
                 unit->forcedStatus.insert(int(UsbDevice::READ_PACKET_DATA), repeated(LIBUSB_TRANSFER_STALL, 1000));
         }},
        {QStringLiteral("CAN"), Expect::Failure,
         QStringLiteral("the vendor USB protocol has no cancel from the device"), nullptr},
        // Transfers complete only long after the worker has stopped waiting.
        {QStringLiteral("silence"), Expect::Failure, QString(),
         [](SimUsbDevice *unit, bool) { unit->latencyMs = 3000; }},
        // The unit reports a CRC failure at the end of a write, or gives short blocks.
        {QStringLiteral("device error reply"), Expect::Failure, QString(),
         [](SimUsbDevice *unit, bool programSends) {
             if (programSends)
                 unit->endWriteReply = 3;
             else
                 unit->shortBlocks.insert(1, 10);
         }},
    };
}
} // namespace

class TestFaultMatrixUsb : public QObject
{
    Q_OBJECT

    TransferFolder m_files;
    // The USB context is released after the application object, through the seam: the bus
    // behind it must outlive both, so it lives until the process ends.
    SimUsbBus &m_bus = bus();

    static SimUsbBus &bus()
    {
        static SimUsbBus instance;
        return instance;
    }

    struct Outcome : TransferOutcome
    {
        int logLines = 0;
    };

    Outcome transfer(UsbDevice *device, bool programSends)
    {
        Outcome outcome;
        MessageCapture capture;
        DeviceTransferWorker *created = nullptr;
        if (programSends)
            created = new UsbBulkTransferWorker(device);
        else
            created = new UsbControlTransferWorker(device);
        QPointer<DeviceTransferWorker> worker = created;
        worker->setIdleTimeout(1500);
        watchTransfer(created, &outcome, this);
        if (programSends)
            static_cast<UsbBulkTransferWorker *>(created)->beginSend(m_files.path(QStringLiteral("send.bin")),
                                                                     WriteFileHeader::MapPack);
        else
            static_cast<UsbControlTransferWorker *>(created)->beginReceive(m_files.path(QStringLiteral("received.bin")),
                                                                           UsbDevice::READ_ROUNDS_HEADER);
        waitUntilFinishedAndDeleted(outcome, worker, FinishWithinMs);
        outcome.logLines = capture.items().size();
        return outcome;
    }

    bool closeAndWait(UsbDevice &device)
    {
        if (device.isOpen())
            device.close();
        QElapsedTimer clock;
        clock.start();
        while ((device.isOpen() || device.isClosing()) && clock.elapsed() < 10000)
            QTest::qWait(10);
        return !device.isOpen() && !device.isClosing();
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<StatusResult>("StatusResult");
        m_bus.install();
        UsbAppContext::instance();
        UsbBulkTransferWorker::setDelays(20, 5);
        m_files.writeFile(QStringLiteral("send.bin"), content());
    }

    void cleanup()
    {
        m_bus.unplugAll();
        QTRY_COMPARE(m_bus.openHandles(), 0);
    }

    void faultsEndCleanlyAndTheDeviceWorksAgain_data()
    {
        QStringList names;
        for (const Fault &fault : faults())
            names.append(fault.name);
        addFaultMatrixRows(QStringLiteral("usb"), names);
    }

    void faultsEndCleanlyAndTheDeviceWorksAgain()
    {
        QFETCH(int, faultIndex);
        QFETCH(bool, programSends);
        const Fault fault = faults().at(faultIndex);
        if (!fault.notApplicable.isEmpty())
            QSKIP(qPrintable(fault.notApplicable));

        const QByteArray data = content();
        m_files.writeFile(QStringLiteral("received.bin"), "earlier file");
        SimUsbDevice *unit = m_bus.plug(Serial);
        unit->readFile = data;
        fault.apply(unit, programSends);
        UsbDevice device;
        QVERIFY(device.open(EndPoint).isSuccessful());

        const Outcome outcome = transfer(&device, programSends);
        QCOMPARE(outcome.finishes, 1);
        QVERIFY2(outcome.logLines <= MaxLogLines, qPrintable(QStringLiteral("%1 log lines").arg(outcome.logLines)));
        QVERIFY(m_files.partialFiles().isEmpty());
        const QByteArray inPlace = m_files.readFile(QStringLiteral("received.bin"));
        if (!outcome.success) {
            QVERIFY(!outcome.code.isEmpty());
            QCOMPARE(inPlace, QByteArray("earlier file"));
        } else {
            QVERIFY2(fault.expect != Expect::Failure, "the transfer reported success through the fault");
            if (programSends)
                QCOMPARE(unit->received, data);
            else
                QCOMPARE(inPlace, data);
        }

        // A fresh unit under the same serial number (plugged back in), the same device object.
        QVERIFY(closeAndWait(device));
        m_bus.unplugAll();
        unit = m_bus.plug(Serial);
        unit->readFile = data;
        QVERIFY(device.open(EndPoint).isSuccessful());
        const Outcome again = transfer(&device, programSends);
        QCOMPARE(again.finishes, 1);
        QVERIFY2(again.success, qPrintable(again.code));
        if (programSends) {
            QCOMPARE(unit->received, data);
        } else {
            QCOMPARE(m_files.readFile(QStringLiteral("received.bin")), data);
        }
        QVERIFY(closeAndWait(device));
    }
};

FERROW_TEST_MAIN(TestFaultMatrixUsb)
#include "tst_faultmatrixusb.moc"
