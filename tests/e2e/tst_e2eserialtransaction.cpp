// A remote transaction end to end on a handheld found on a serial port: the simulated handheld
// answers on a pty that the real program sees as /dev/ttyUSB0 behind a CP210x adapter, the sample
// package's agent identifies it there, and the sample transaction with every step (status,
// download, load by XMODEM-1K, wait, rounds read by XMODEM, upload, clear, stop) runs through the
// serial interface. Files of every origin (a document, a file already in the handheld's folder, a
// compressed download) arrive there byte for byte, and the handheld is listed with its status.
//
// The program reads the real /sys and /dev, so the test process gives itself (and every process
// it starts) a mount namespace of its own, private to the host, where a small sysfs on a tmpfs
// replaces /sys, a tmpfs of links to the real nodes, plus the port's node, replaces /dev, and a
// tmpfs of its own takes the ports' lock files. It does so before anything else runs, inside the
// private network namespace. Where no such mount namespace can be made the test skips.
#include "tests/e2e/e2etransactions.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using namespace E2ETransactions;

namespace {
const char PortNode[] = "/dev/ttyUSB0";
constexpr int WholeTransaction = 41;

// Why the port's fixture could not be made; empty when it stands.
QString &portFixtureFailure()
{
    static QString failure;
    return failure;
}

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
    if (!writeText(usb + QStringLiteral("/idVendor"), "10c4\n")
        || !writeText(usb + QStringLiteral("/idProduct"), "ea60\n")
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
    if (!QDir().mkpath(host)
        || ::mount("/dev", QFile::encodeName(host).constData(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return failure("bind of /dev");
    const QFileInfoList entries =
        QDir(host).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        const QString target =
            entry.isSymLink() ? entry.symLinkTarget() : QStringLiteral("/dev/.host/") + entry.fileName();
        if (::symlink(QFile::encodeName(target).constData(),
                      QFile::encodeName(scratch + QLatin1Char('/') + entry.fileName()).constData())
            != 0)
            return failure("link in /dev");
    }
    if (::mount(folder.constData(), "/dev", nullptr, MS_MOVE, nullptr) != 0)
        return failure("move onto /dev");
    return QString();
}

// The mount namespace with the adapter's sysfs and a /dev the port's node can be added to. The
// scratch folder of the /dev tmpfs is removed again: once the tmpfs moved, it is empty, and a
// tmpfs that could not move vanishes with the namespace when the process ends.
QString mountSerialPortFixture()
{
    if (!PrivateNetwork::isInside())
        return QStringLiteral("not inside a private network namespace");
    // Nothing mounted below reaches the host: the namespace is the process's, and private.
    if (::unshare(CLONE_NEWNS) != 0)
        return failure("no mount namespace of its own");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failure("cannot make the mounts private");
    const QString sysfs = mountSerialSysfs();
    if (!sysfs.isEmpty())
        return sysfs;
    // Serial ports are locked by a file named after the port in the system's lock folder, which
    // every process shares: the program's ttyUSB0 must not contend with another test's.
    if (QFileInfo(QStringLiteral("/run/lock")).isDir() && ::mount("tmpfs", "/run/lock", "tmpfs", 0, "mode=1777") != 0)
        return failure("tmpfs on /run/lock");
    QByteArray scratch = QFile::encodeName(QDir::tempPath() + QStringLiteral("/ferrow-dev-XXXXXX"));
    if (!::mkdtemp(scratch.data()))
        return failure("no scratch folder for /dev");
    const QString dev = mountDevLinks(QFile::decodeName(scratch));
    if (!dev.isEmpty())
        ::umount2(scratch.constData(), MNT_DETACH);
    ::rmdir(scratch.constData());
    return dev;
}

void enterWithSerialPort(int argc, char **argv)
{
    PrivateNetwork::enter(argc, argv);
    portFixtureFailure() = mountSerialPortFixture();
}

// The port's node, a link to the handheld's pty, for as long as a test runs.
class PortNodeLink
{
public:
    explicit PortNodeLink(const QString &pty) : m_made(QFile::link(pty, QLatin1String(PortNode))) { }
    ~PortNodeLink()
    {
        if (m_made)
            QFile::remove(QLatin1String(PortNode));
    }
    bool isMade() const { return m_made; }

private:
    bool m_made;
};

// The handheld on a pty at the line rate the serial interface sets (115200 baud), as a handheld
// behind a USB-serial adapter: the program counts on an answer taking the line's time.
QStringList handheldOnItsLine(const QStringList &more)
{
    return QStringList{QStringLiteral("--link"), QStringLiteral("pty"), QStringLiteral("--baud"),
                       QStringLiteral("115200")}
    + more;
}

// The lines the handheld answered, in order.
QStringList heardLines(HandheldProcess &handheld)
{
    QStringList lines;
    for (const QByteArray &line : handheld.output().split('\n')) {
        if (line.startsWith("heard "))
            lines << QString::fromLatin1(line.mid(6));
    }
    return lines;
}
} // namespace

class TestE2ESerialTransaction : public E2ETransactions::ScenarioTest
{
    Q_OBJECT

private slots:
    void aRemoteTransactionRunsEveryStepOnAHandheldFoundOnASerialPort()
    {
        if (!portFixtureFailure().isEmpty())
            QSKIP(qPrintable(portFixtureFailure()));
        QTemporaryDir store;
        HandheldProcess handheld(Rounds, handheldOnItsLine({QStringLiteral("--store"), store.path()}));
        QVERIFY2(handheld.endPoint().startsWith(QLatin1String("/dev/")), handheld.output().constData());
        PortNodeLink node(handheld.endPoint());
        QVERIFY(node.isMade());
        ProgramHome home;
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
        QVERIFY2(program.waitForOutput(listeningLine()), program.output().right(4000).constData());
        QVERIFY2(QTest::qWaitFor([] { return deviceList().contains(HandheldProcess::Esn); }, DiscoveryTimeoutMs),
                 program.output().right(4000).constData());

        QVERIFY(startOnTheRoute(WholeTransaction));
        QJsonObject transaction;
        QTRY_VERIFY2_WITH_TIMEOUT((transaction = reported(WholeTransaction)).value(QStringLiteral("finished")).toBool(),
                                  program.output().right(4000).constData(), TransactionTimeoutMs);
        QCOMPARE(reportedSteps(transaction), (QStringList{"3:6", "18:6", "21:6", "37:6", "8:6", "9:6", "10:6", "5:6"}));
        QCOMPARE(reportedProgress(transaction, {18, 21, 8}), (QStringList{"18:100", "21:100", "8:100"}));
        QCOMPARE(callsFor(*m_fake, WholeTransaction), completedSteps(7));

        // The handheld was asked once to identify itself on the port (its ESN, then its status),
        // then once for each step of the transaction that reaches it, and holds the downloaded
        // file as it was served.
        QCOMPARE(heardLines(handheld),
                 (QStringList{"ESN?", "STATUS?", "STATUS?", "LOAD course.kp2 50000", "STATUS?", "READ rounds.dat",
                              "CLEAR ROUNDS"}));
        QCOMPARE(HandheldFiles::readFile(store.filePath(QStringLiteral("course.kp2"))), course());
        // Its rounds reached the web service whole, as the handheld streamed them.
        QCOMPARE(uploadedFiles(*m_fake, QStringLiteral("/upload")), QList<QByteArray>{QByteArray(Rounds)});
        QVERIFY2(program.output().contains("Velotide: transaction 41: finished"),
                 program.output().right(4000).constData());
        // The agent and the interface open the port at the handheld's rate, not at whatever the
        // port was left at.
        QVERIFY2(!program.output().contains("unknown baud rate"), program.output().right(4000).constData());

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    // A handheld found on a serial port is listed with the status a handheld over TCP is listed
    // with (tst_e2ediscovery), not with a battery of 0 and no rounds or firmware.
    void aHandheldOnASerialPortIsListedWithItsStatus()
    {
        if (!portFixtureFailure().isEmpty())
            QSKIP(qPrintable(portFixtureFailure()));
        HandheldProcess handheld(Rounds, handheldOnItsLine({}));
        QVERIFY2(handheld.endPoint().startsWith(QLatin1String("/dev/")), handheld.output().constData());
        PortNodeLink node(handheld.endPoint());
        QVERIFY(node.isMade());
        ProgramHome home;
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
        QVERIFY2(program.waitForOutput(listeningLine()), program.output().right(4000).constData());
        QByteArray listed;
        QVERIFY2(QTest::qWaitFor([&listed] { return (listed = deviceList()).contains(HandheldProcess::Esn); },
                                 DiscoveryTimeoutMs),
                 program.output().right(4000).constData());
        for (const char *field : {"\"status\":\"Ready\"", "\"battery\":87", "\"firmware\":\"2.10\"", "\"rounds\":\"3\"",
                                  "\"interfaceClass\":\"TavrinSerialInterface\""})
            QVERIFY2(listed.contains(field), listed.constData());

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }

    // Every file reaches the serial handheld byte for byte, announced at its stored size: a
    // document opened (its quick check closes the port just before its load opens it again), a
    // file already in the handheld's folder that the transaction did not download, and a
    // download the service sent compressed (longer on the wire than the file).
    void filesOfEveryOriginArriveWholeOnTheSerialHandheld()
    {
        if (!portFixtureFailure().isEmpty())
            QSKIP(qPrintable(portFixtureFailure()));
        QTemporaryDir store;
        QTemporaryDir documents;
        const QByteArray document = HandheldFiles::pattern(41000, 0x0d0cu);
        QVERIFY(writeFile(documents.filePath(QStringLiteral("course.kp2")), document));
        HandheldProcess handheld(Rounds, handheldOnItsLine({QStringLiteral("--store"), store.path()}));
        QVERIFY2(handheld.endPoint().startsWith(QLatin1String("/dev/")), handheld.output().constData());
        PortNodeLink node(handheld.endPoint());
        QVERIFY(node.isMade());
        ProgramHome home;
        QVERIFY(placeInHandheldFolder(home, springPackName(), springPack()));
        Program program(home, arguments(*m_fake), QStringLiteral("en_US.UTF-8"), QString(),
                        Program::WithLoopbackServer);
        QVERIFY2(program.waitForOutput(listeningLine()), program.output().right(4000).constData());
        QVERIFY2(QTest::qWaitFor([] { return deviceList().contains(HandheldProcess::Esn); }, DiscoveryTimeoutMs),
                 program.output().right(4000).constData());

        QVERIFY(openDocument(home, documents.filePath(QStringLiteral("course.kp2"))));
        QVERIFY2(program.waitForOutput("Velotide: transaction 1: finished", TransactionTimeoutMs),
                 program.output().right(4000).constData());
        QVERIFY2(!program.output().contains("transaction 1: finished with"), program.output().right(4000).constData());
        QCOMPARE(HandheldFiles::readFile(store.filePath(QStringLiteral("course.kp2"))), document);

        QJsonObject transaction = runOnTheRoute(LoadByName);
        QCOMPARE(reportedSteps(transaction), (QStringList{"3:6", "21:6", "5:6"}));
        QCOMPARE(HandheldFiles::readFile(store.filePath(springPackName())), springPack());

        transaction = runOnTheRoute(CompressedLoad);
        QCOMPARE(reportedSteps(transaction), (QStringList{"3:6", "18:6", "21:6", "5:6"}));
        QCOMPARE(HandheldFiles::readFile(store.filePath(QStringLiteral("packed.kp2"))), packed());

        const QStringList loads = heardLines(handheld).filter(QRegularExpression(QStringLiteral("^LOAD ")));
        QCOMPARE(loads,
                 (QStringList{QStringLiteral("LOAD course.kp2 %1").arg(document.size()),
                              QStringLiteral("LOAD Spring%20Pack.kp2 %1").arg(springPack().size()),
                              QStringLiteral("LOAD packed.kp2 %1").arg(packed().size())}));

        QVERIFY(quit(program));
        QVERIFY2(!unhandledScriptException(program, home), program.output().right(4000).constData());
    }
};

FERROW_TEST_MAIN_PREPARED(TestE2ESerialTransaction, enterWithSerialPort(argc, argv))
#include "tst_e2eserialtransaction.moc"
