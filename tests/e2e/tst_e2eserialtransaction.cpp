// A remote transaction end to end on a handheld found on a serial port: the simulated handheld
// answers on a pty that the real program sees as /dev/ttyUSB0 behind a CP210x adapter, the sample
// package's agent identifies it there, and a transaction from the web service reads its status
// through the serial interface and stops.
//
// The program reads the real /sys and /dev, so the test gives itself (and the program it starts)
// a mount namespace of its own, private to the host, where a small sysfs on a tmpfs replaces /sys
// and a tmpfs of links to the real nodes, plus the port's node, replaces /dev. Where no such
// namespace can be made the test skips.
#include "tests/e2e/e2etransactions.h"
#include "tests/support/privatenetwork.h"

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace E2ETransactions;

namespace {
const char PortNode[] = "/dev/ttyUSB0";
constexpr int StatusOnly = 51;

bool writeText(const QString &path, const QByteArray &text)
{
    return QDir().mkpath(QFileInfo(path).path()) && writeFile(path, text);
}

QString failure(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

// The sysfs of one USB-serial adapter (vendor 10c4) with its tty, on a tmpfs over /sys.
QString mountSerialSysfs()
{
    if (::mount("tmpfs", "/sys", "tmpfs", 0, "mode=755") != 0)
        return failure("tmpfs on /sys");
    const QString usb = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1");
    const QString tty = usb + QStringLiteral("/1-1:1.0/ttyUSB0");
    if (!writeText(usb + QStringLiteral("/idVendor"), "10c4\n") || !writeText(usb + QStringLiteral("/idProduct"), "ea60\n")
        || !writeText(usb + QStringLiteral("/product"), "CP2102 USB to UART Bridge Controller\n")
        || !QDir().mkpath(tty + QStringLiteral("/tty/ttyUSB0")) || !QDir().mkpath(QStringLiteral("/sys/class/tty"))
        || ::symlink(qPrintable(tty + QStringLiteral("/tty/ttyUSB0")), "/sys/class/tty/ttyUSB0") != 0
        || ::symlink(qPrintable(tty), qPrintable(tty + QStringLiteral("/tty/ttyUSB0/device"))) != 0)
        return QStringLiteral("cannot write the sysfs fixture");
    return QString();
}

// A tmpfs over /dev that links each node to the real one (the real /dev stays reachable below
// it as /dev/.host), so that the port's node can be added. `scratch` is an empty folder the
// tmpfs is made in before it moves onto /dev.
QString mountDevLinks(const QString &scratch)
{
    const QByteArray folder = QFile::encodeName(scratch);
    if (::mount("tmpfs", folder.constData(), "tmpfs", 0, "mode=755") != 0)
        return failure("tmpfs for /dev");
    const QString host = scratch + QStringLiteral("/.host");
    if (!QDir().mkpath(host) || ::mount("/dev", QFile::encodeName(host).constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return failure("bind of /dev");
    const QFileInfoList entries =
        QDir(host).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString target = entry.isSymLink() ? entry.symLinkTarget() : QStringLiteral("/dev/.host/") + entry.fileName();
        if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(scratch + QLatin1Char('/') + entry.fileName()).constData()) != 0)
            return failure("link in /dev");
    }
    if (::mount(folder.constData(), "/dev", nullptr, MS_MOVE, nullptr) != 0)
        return failure("move onto /dev");
    return QString();
}
} // namespace

class TestE2ESerialTransaction : public QObject
{
    Q_OBJECT

    QScopedPointer<FakeWeb> m_fake;
    QTemporaryDir m_scratch;

private slots:
    void initTestCase()
    {
        const QString reason = PrivateNetwork::skipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
        // Nothing mounted below reaches the host: the namespace is the test's, and private.
        if (::unshare(CLONE_NEWNS) != 0)
            QSKIP(qPrintable(failure("no mount namespace of its own")));
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            QSKIP(qPrintable(failure("cannot make the mounts private")));
        const QString sysfs = mountSerialSysfs();
        if (!sysfs.isEmpty())
            QSKIP(qPrintable(sysfs));
        const QString dev = mountDevLinks(m_scratch.path());
        if (!dev.isEmpty())
            QSKIP(qPrintable(dev));
        m_fake.reset(new FakeWeb);
        QVERIFY2(m_fake->failure().isEmpty(), qPrintable(m_fake->failure()));
        const QString status = step(1, 3, QStringLiteral("ActiveESN"), QString::fromLatin1(HandheldProcess::Esn));
        QVERIFY(m_fake->loadScenario(QStringLiteral("{\"transactions\": [{\"TransactionID\": %1, \"TransactionType\": 6,"
                                                    " \"steps\": [%2]}]}").arg(StatusOnly).arg(status).toUtf8()));
    }

    void cleanupTestCase() { m_fake.reset(); }

    void aRemoteTransactionReadsTheStatusOfAHandheldFoundOnASerialPort()
    {
        QTemporaryDir store;
        HandheldProcess handheld(Rounds, {QStringLiteral("--link"), QStringLiteral("pty"), QStringLiteral("--store"), store.path()});
        QVERIFY2(handheld.endPoint().startsWith(QLatin1String("/dev/")), handheld.output().constData());
        QVERIFY(QFile::link(handheld.endPoint(), QLatin1String(PortNode)));
        ProgramHome home;
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(), Program::WithLoopbackServer);
        QVERIFY2(program.waitForOutput(listeningLine()), program.output().right(4000).constData());
        QVERIFY2(QTest::qWaitFor([] { return deviceList().contains(HandheldProcess::Esn); }, DiscoveryTimeoutMs),
                 program.output().right(4000).constData());
        QVERIFY(handheld.heard("ESN?"));

        QVERIFY(startOnTheRoute(StatusOnly));
        QJsonObject transaction;
        QTRY_VERIFY2_WITH_TIMEOUT((transaction = reported(StatusOnly)).value(QStringLiteral("finished")).toBool(),
                                  program.output().right(4000).constData(), TransactionTimeoutMs);
        QCOMPARE(reportedSteps(transaction), (QStringList{"3:6", "5:6"}));
        QCOMPARE(callsFor(*m_fake, StatusOnly), completedSteps(1));
        QVERIFY(handheld.heard("STATUS?"));

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
        QFile::remove(QLatin1String(PortNode));
    }
};

FERROW_PRIVATE_NETWORK_TEST_MAIN(TestE2ESerialTransaction)
#include "tst_e2eserialtransaction.moc"
