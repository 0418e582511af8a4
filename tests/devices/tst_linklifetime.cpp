// One link object per device for its whole life, over every link kind that runs outside a
// network namespace (the multicast rows live with the multicast tests): what is chosen on the
// device survives a reopen, the end point of each open is the one in force, and open/close
// cycles leave no link objects behind.
#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "devices/links/hid/hiddevice.h"
#include "devices/links/network/tcpdevice.h"
#include "devices/links/serial/serialdevice.h"
#include "devices/links/usb/usbappcontext.h"
#include "devices/links/usb/usbdevice.h"
#include "tests/support/testmain.h"
#include "tools/simulators/ptydevicesimulator.h"
#include "tools/simulators/tcpdevicesimulator.h"
#include "tools/simulators/usb/simhidbus.h"
#include "tools/simulators/usb/simusbbus.h"

#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {
// What one link kind needs for the table: a device, two end points it can open, and a check
// that an exchange after opening the second one reached the second end and nothing else.
struct LinkFixture
{
    std::unique_ptr<Device> device;
    QString first;
    QString second;
    std::function<bool()> secondServes;
    std::vector<std::unique_ptr<QObject>> ends;
};

int linkObjects(const Device &device)
{
    return device.findChildren<QIODevice *>(QString(), Qt::FindDirectChildrenOnly).size();
}

bool openAndWait(Device &device, const QString &endPoint)
{
    QSignalSpy opened(&device, &Device::opened);
    return device.open(endPoint).isSuccessful() && opened.wait(10000);
}

bool closeAndWait(Device &device)
{
    QSignalSpy closed(&device, &Device::closed);
    return device.close().isSuccessful() && closed.wait(10000);
}
}

class TestLinkLifetime : public QObject
{
    Q_OBJECT

    FerrowSettings m_settings;
    // The seams call into the buses until the application goes.
    SimHidBus &m_hidBus = *new SimHidBus;
    SimUsbBus &m_usbBus = *new SimUsbBus;
    QList<SimHidDevice *> m_hidUnits;

    bool makeFixture(const QString &kind, LinkFixture *fixture)
    {
        if (kind == QLatin1String("serial")) {
            auto *one = new PtyDeviceSimulator;
            auto *two = new PtyDeviceSimulator;
            fixture->ends.emplace_back(one);
            fixture->ends.emplace_back(two);
            auto *serial = new SerialDevice;
            serial->setBaudRate(SerialDevice::Rate460800);
            fixture->device.reset(serial);
            fixture->first = one->portName();
            fixture->second = two->portName();
            two->setResponder(
                [](const QByteArray &received) { return received == "hi" ? QByteArray("ho") : QByteArray(); });
            fixture->secondServes = [serial, two] {
                serial->write(QByteArray("hi"));
                return QTest::qWaitFor([serial] { return serial->peekBuffer() == "ho"; }, 10000)
                    && two->portSpeed() == 460800 && serial->baudRate() == SerialDevice::Rate460800;
            };
            return one->isValid() && two->isValid();
        }
        if (kind == QLatin1String("tcp")) {
            auto *one = new TcpDeviceSimulator;
            auto *two = new TcpDeviceSimulator;
            fixture->ends.emplace_back(one);
            fixture->ends.emplace_back(two);
            auto *tcp = new TcpDevice;
            fixture->device.reset(tcp);
            fixture->first = one->endPoint();
            fixture->second = two->endPoint();
            fixture->secondServes = [tcp, one, two] {
                const int firstConnections = one->connectionCount();
                tcp->write(QByteArray("hello"));
                return two->waitForReceived(5) && two->received() == "hello"
                    && one->connectionCount() == firstConnections;
            };
            return one->isListening() && two->isListening();
        }
        if (kind == QLatin1String("hid")) {
            m_hidUnits << m_hidBus.plug(QStringLiteral("L1"));
            SimHidDevice *two = m_hidBus.plug(QStringLiteral("L2"));
            m_hidUnits << two;
            auto *hid = new HIDDevice;
            fixture->device.reset(hid);
            fixture->first = QStringLiteral("8636::3::L1");
            fixture->second = QStringLiteral("8636::3::L2");
            fixture->secondServes = [hid, two] {
                QSignalSpy pushed(hid, &Device::pushedBuffer);
                hid->requestPing();
                return pushed.wait(10000) && two->reports.size() == 1;
            };
            return true;
        }
        if (kind == QLatin1String("usb")) {
            m_usbBus.plug(QStringLiteral("U1"));
            SimUsbDevice *two = m_usbBus.plug(QStringLiteral("U2"));
            auto *usb = new UsbDevice;
            fixture->device.reset(usb);
            fixture->first = QStringLiteral("8636::4::U1");
            fixture->second = QStringLiteral("8636::4::U2");
            fixture->secondServes = [usb, two] {
                QSignalSpy completed(usb, &UsbDevice::requestCompleted);
                usb->writeRequest(UsbDevice::READ_SYNC_READY);
                return completed.wait(10000) && two->count(UsbDevice::READ_SYNC_READY) == 1;
            };
            return true;
        }
        return false;
    }

    static void addKindRows(const char *what)
    {
        QTest::addColumn<QString>("kind");
        for (const char *kind : {"serial", "tcp", "hid", "usb"})
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(kind), QLatin1String(what)))) << kind;
    }

private slots:
    void initTestCase()
    {
        ErrorProvider::Instance();
        qRegisterMetaType<StatusResult>("StatusResult");
        m_settings.setSerialWorkDelay(2);
        SerialDevice::setSettings(&m_settings);
        m_hidBus.install();
        m_usbBus.install();
        UsbAppContext::instance();
    }

    void cleanup()
    {
        QTRY_COMPARE(m_hidBus.openHandles(), 0);
        QTRY_COMPARE(m_usbBus.openHandles(), 0);
        m_usbBus.unplugAll();
        for (SimHidDevice *unit : qAsConst(m_hidUnits))
            m_hidBus.unplug(unit);
        m_hidUnits.clear();
    }

    void theChoiceSurvivesAReopen_data()
    {
        addKindRows("the rate chosen survives a reopen, at the end point of that open");
    }

    // A serial device set to 460800 used to reopen at 115200: each open made a new port, and
    // the rate lived on the old one.
    void theChoiceSurvivesAReopen()
    {
        QFETCH(QString, kind);
        LinkFixture fixture;
        QVERIFY(makeFixture(kind, &fixture));
        Device &device = *fixture.device;
        // Asking the device about itself makes no link.
        QCOMPARE(linkObjects(device), 0);
        QVERIFY(openAndWait(device, fixture.first));
        QVERIFY(closeAndWait(device));
        QVERIFY(openAndWait(device, fixture.second));
        QVERIFY(fixture.secondServes());
        QVERIFY(closeAndWait(device));
    }

    void fiveOpenCloseCyclesLeaveOneLink_data() { addKindRows("five open/close cycles leave one link"); }

    // Each cycle used to leave one more link object behind as a child of the device.
    void fiveOpenCloseCyclesLeaveOneLink()
    {
        QFETCH(QString, kind);
        LinkFixture fixture;
        QVERIFY(makeFixture(kind, &fixture));
        Device &device = *fixture.device;
        QIODevice *link = nullptr;
        for (int cycle = 0; cycle < 5; ++cycle) {
            QVERIFY2(openAndWait(device, fixture.first), qPrintable(QString::number(cycle)));
            if (!link)
                link = device.findChild<QIODevice *>(QString(), Qt::FindDirectChildrenOnly);
            QVERIFY(link);
            QVERIFY(closeAndWait(device));
        }
        QCOMPARE(linkObjects(device), 1);
        QCOMPARE(device.findChild<QIODevice *>(QString(), Qt::FindDirectChildrenOnly), link);
    }
};

FERROW_TEST_MAIN(TestLinkLifetime)
#include "tst_linklifetime.moc"
