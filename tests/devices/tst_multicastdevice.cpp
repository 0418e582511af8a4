/*
 * Drives a MulticastDevice against a MulticastDeviceSimulator that plays the other side on the
 * same group and port. The traffic tests take a Link from linkFor, give its parts to the simulator
 * and its end point string to the device, then compare what each side received. Other tests cover
 * refused end points, failed binds and joins, the membership rules of MulticastSocket alone, a
 * vanishing interface and deletion while open. Outcomes are read both from the returned
 * StatusResult and from signals; since opened and closed arrive through the event loop, their
 * spies are created before the call that triggers them.
 */
#include "core/errorprovider.h"
#include "devices/links/network/multicastdevice.h"
#include "devices/links/network/multicastsocket.h"
#include "tools/simulators/multicastdevicesimulator.h"
#include "tests/support/privatenetwork.h"
#include "tests/support/messagecapture.h"

#include <QPointer>
#include <QSignalSpy>

// Every test that sends or joins runs inside the private network namespace this test process
// re-executes itself into; outside one they skip.
namespace {
// Program and device share one machine, so each gets its own loopback address; that keeps their
// datagrams apart by source.
const QHostAddress ProgramIPv4(QStringLiteral("127.0.0.1"));
const QHostAddress DeviceIPv4(QStringLiteral("127.0.0.2"));
const QHostAddress GroupIPv4(QStringLiteral("239.255.70.1"));
// A link-local group: it needs an interface, which the end point string gives only through the
// scope of the local address.
const QHostAddress GroupIPv6(QStringLiteral("ff02::70:1"));

// Unpacks the first argument of one recorded emission. The spy must already hold more than index
// emissions, so check its count first where a missing signal is possible.
StatusResult resultOf(const QSignalSpy &spy, int index = 0)
{
    return spy.at(index).at(0).value<StatusResult>();
}

// One test setup in two forms: endPoint is the string the device opens, while group, port and
// deviceAddress are the same link in parts for the simulator.
struct Link
{
    QString endPoint;
    QHostAddress group;
    QHostAddress deviceAddress;
    quint16 port = 0;
};

QString endPointFor(const QHostAddress &local, const QHostAddress &group, quint16 port)
{
    return local.toString() + QLatin1Char('/') + group.toString() + QLatin1Char(':') + QString::number(port);
}
}

// A macro and not a function because QSKIP returns from the function it stands in; inside a helper
// it would end the helper and the test would go on. The do/while makes it a single statement after
// an if.
#define REQUIRE_PRIVATE_NETWORK()                                                                                      \
    do {                                                                                                               \
        const QString reason = PrivateNetwork::skipReason();                                                           \
        if (!reason.isEmpty())                                                                                         \
            QSKIP(qPrintable(reason));                                                                                 \
    } while (false)

class TestMulticastDevice : public QObject
{
    Q_OBJECT

    // The two network setups the links are exercised over.
    static bool linkFor(const QString &kind, Link *link)
    {
        if (kind == QLatin1String("IPv6 over veth")) {
            QString reason;
            if (!PrivateNetwork::hasVeth(&reason)) {
                // QSKIP cannot be used in a helper that returns bool, so the reason is logged here
                // and the caller does the skipping.
                qWarning("%s", qPrintable(reason));
                return false;
            }
            link->group = GroupIPv6;
            link->deviceAddress = PrivateNetwork::deviceIPv6();
            link->port = MulticastDeviceSimulator::freePort(PrivateNetwork::programIPv6());
            link->endPoint = endPointFor(PrivateNetwork::programIPv6(), GroupIPv6, link->port);
        } else if (kind == QLatin1String("IPv4 through any address")) {
            link->group = GroupIPv4;
            link->deviceAddress = DeviceIPv4;
            link->port = MulticastDeviceSimulator::freePort(ProgramIPv4);
            // Only the local part of the end point becomes the any address; the free port is still
            // looked for on the program's loopback address.
            link->endPoint = endPointFor(QHostAddress(QHostAddress::AnyIPv4), GroupIPv4, link->port);
        } else {
            // Any kind not matched above ends up here, so a row has to use the exact strings to
            // reach the other two setups.
            link->group = GroupIPv4;
            link->deviceAddress = DeviceIPv4;
            link->port = MulticastDeviceSimulator::freePort(ProgramIPv4);
            link->endPoint = endPointFor(ProgramIPv4, GroupIPv4, link->port);
        }
        // Port 0 means that no usable port was found, and the link counts as not available.
        return link->port != 0;
    }

    static void addLinkRows()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("IPv4 on loopback") << "IPv4 on loopback";
        QTest::newRow("IPv6 link-local over veth") << "IPv6 over veth";
    }

private slots:
    void initTestCase() { ErrorProvider::Instance(); }

    // --- without traffic: refused end points ---

    void unparsableEndPointFailsTheOpen_data()
    {
        QTest::addColumn<QString>("endPoint");
        QTest::newRow("no slash") << "239.255.70.1:5000";
        QTest::newRow("no colon") << "127.0.0.1/239.255.70.1";
        // Binding to port 0 asks the system for any free port, so a bad number read as 0 would
        // open without an error on a port nobody knows.
        QTest::newRow("port that is not a number does not open on port 0") << "127.0.0.1/239.255.70.1:x";
    }

    void unparsableEndPointFailsTheOpen()
    {
        QFETCH(QString, endPoint);
        MulticastDevice device;
        QSignalSpy errors(&device, &Device::errorOccurred);
        // The whole chain of nested results is compared, in order. The signal is checked as well:
        // it must come once and name the end point that was refused.
        QCOMPARE(device.open(endPoint).flattenErrorCodes(), (QStringList{"CCO_003", "CCO_006"}));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(resultOf(errors).errorString(), QStringLiteral("Unable to parse end point: ") + endPoint);
        QVERIFY(!device.isOpen());
    }

    // --- in the private namespace ---

    void exchange_data()
    {
        QTest::addColumn<QString>("kind");
        // The enum travels through the table as an int, which QFETCH can read without a registered
        // metatype; the test casts it back.
        QTest::addColumn<int>("answerTo");
        QTest::newRow("IPv4 on loopback, device answers the sender")
            << "IPv4 on loopback" << int(MulticastDeviceSimulator::AnswerSender);
        QTest::newRow("IPv4 on loopback, device answers the group")
            << "IPv4 on loopback" << int(MulticastDeviceSimulator::AnswerGroup);
        QTest::newRow("IPv4 bound to any address, device answers the sender")
            << "IPv4 through any address" << int(MulticastDeviceSimulator::AnswerSender);
        QTest::newRow("IPv4 bound to any address, device answers the group")
            << "IPv4 through any address" << int(MulticastDeviceSimulator::AnswerGroup);
        QTest::newRow("IPv6 link-local over veth, device answers the sender")
            << "IPv6 over veth" << int(MulticastDeviceSimulator::AnswerSender);
        QTest::newRow("IPv6 link-local over veth, device answers the group")
            << "IPv6 over veth" << int(MulticastDeviceSimulator::AnswerGroup);
    }

    void exchange()
    {
        REQUIRE_PRIVATE_NETWORK();
        QFETCH(QString, kind);
        QFETCH(int, answerTo);
        Link link;
        if (!linkFor(kind, &link))
            QSKIP("this link is not available in the namespace");
        MulticastDeviceSimulator simulator(link.group, link.port, link.deviceAddress);
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        simulator.setAnswerTo(MulticastDeviceSimulator::AnswerTo(answerTo));
        simulator.setResponder(
            [](const QByteArray &datagram) { return datagram == "ESN?" ? QByteArray("ESN=4711\r\n") : QByteArray(); });

        MulticastDevice device;
        QSignalSpy opened(&device, &Device::opened);
        QSignalSpy wrote(&device, &Device::wrote);
        QSignalSpy errors(&device, &Device::errorOccurred);
        const StatusResult open = device.open(link.endPoint);
        QVERIFY2(open.isSuccessful(),
                 qPrintable(open.flattenErrorCodes().join(',') + ' ' + open.errorString() + ' '
                            + (open.hasInnerResult() ? open.innerResult().errorString() : QString())));
        // open() returns before the signal is sent. That order matters to callers, and also to the
        // next line: wait() looks for a new emission and would time out if opened had already
        // come.
        QCOMPARE(opened.count(), 0);
        QVERIFY(opened.wait(10000));
        QCOMPARE(device.port(), link.port);
        // The IPv6 end point names its group without a scope, so the device has to take the scope
        // over from the local address. On the IPv4 rows both are empty.
        QCOMPARE(device.groupAddress().scopeId(), device.localAddress().scopeId());

        device.write(QStringLiteral("ESN?"));
        QVERIFY(simulator.waitForDatagrams(1));
        QCOMPARE(simulator.datagrams(), (QList<QByteArray>{"ESN?"}));
        QTRY_COMPARE_WITH_TIMEOUT(device.peekBuffer(), QByteArray("ESN=4711\r\n"), 10000);
        QTRY_COMPARE(wrote.count(), 1);
        // The signal carries the number of bytes written, 4 for "ESN?".
        QCOMPARE(wrote.at(0).at(0).toInt(), 4);
        // The program's own datagram to the group never lands in its buffer.
        QTest::qWait(50);
        QCOMPARE(device.peekBuffer(), QByteArray("ESN=4711\r\n"));
        QCOMPARE(errors.count(), 0);

        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(device.close().isSuccessful());
        QVERIFY(closed.wait(10000));
    }

    void emptyDatagramDoesNotDeafenTheLink_data() { addLinkRows(); }

    void emptyDatagramDoesNotDeafenTheLink()
    {
        // A datagram of no bytes at the head counts as no bytes available; left unread, Qt
        // announced nothing after it and the link stayed deaf.
        REQUIRE_PRIVATE_NETWORK();
        QFETCH(QString, kind);
        Link link;
        if (!linkFor(kind, &link))
            QSKIP("this link is not available in the namespace");
        MulticastDeviceSimulator simulator(link.group, link.port, link.deviceAddress);
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        MulticastDevice device;
        QSignalSpy pushed(&device, &Device::pushedBuffer);
        QVERIFY(device.open(link.endPoint).isSuccessful());
        device.write(QByteArray("hello"));
        // The first datagram gives the simulator a sender to answer; without it, sendToSender
        // below would have no address to send to.
        QVERIFY(simulator.waitForDatagrams(1));

        simulator.sendToSender(QByteArray());
        simulator.sendToGroup(QByteArray());
        // The pause lets the empty datagrams reach the head of the queue alone, before data
        // follows them.
        QTest::qWait(100);
        simulator.sendToSender("after");
        simulator.sendToGroup(" the empty ones");
        // 20 bytes are the 5 of "after" and the 15 of " the empty ones".
        QTRY_COMPARE_WITH_TIMEOUT(device.bytesInBuffer(), qint64(20), 10000);
        const QByteArray buffer = device.peekBuffer();
        // Nothing fixes the order between a datagram sent to the program's own address and one
        // sent to the group, so both orders are accepted.
        QVERIFY2(buffer == "after the empty ones" || buffer == " the empty onesafter", buffer.constData());
        // Empty datagrams are dropped, not pushed.
        QCOMPARE(pushed.count(), 2);
    }

    void datagramsPendingTogetherAreAllTaken()
    {
        REQUIRE_PRIVATE_NETWORK();
        Link link;
        QVERIFY(linkFor(QStringLiteral("IPv4 on loopback"), &link));
        MulticastDeviceSimulator simulator(link.group, link.port, link.deviceAddress);
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        MulticastDevice device;
        QVERIFY(device.open(link.endPoint).isSuccessful());
        device.write(QByteArray("go"));
        QVERIFY(simulator.waitForDatagrams(1));
        QByteArray expected;
        // The loop does not wait between sends, so several datagrams can be queued when the device
        // gets to read. The numbered pieces give "[0][1]...[19]", 70 bytes, which shows a lost
        // datagram as well as a swapped one.
        for (int i = 0; i < 20; ++i) {
            const QByteArray piece = "[" + QByteArray::number(i) + "]";
            simulator.sendToSender(piece);
            expected += piece;
        }
        QTRY_COMPARE_WITH_TIMEOUT(device.peekBuffer(), expected, 10000);
    }

    void everyAnswerOfAnExchangeArrives_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("answerTo");
        QTest::addColumn<int>("pauseMs");
        // Without a pause the next question follows the last answer at once. With 50 ms the event
        // loop runs in between, so leftovers of the previous round can be handled first. Each
        // value adds three rows.
        for (const int pause : {0, 50}) {
            const QByteArray suffix = pause ? ", with a pause before each question" : "";
            QTest::newRow("IPv4 on loopback, device answers the sender" + suffix)
                << "IPv4 on loopback" << int(MulticastDeviceSimulator::AnswerSender) << pause;
            QTest::newRow("IPv4 on loopback, device answers the group" + suffix)
                << "IPv4 on loopback" << int(MulticastDeviceSimulator::AnswerGroup) << pause;
            QTest::newRow("IPv6 link-local over veth, device answers the sender" + suffix)
                << "IPv6 over veth" << int(MulticastDeviceSimulator::AnswerSender) << pause;
        }
    }

    void everyAnswerOfAnExchangeArrives()
    {
        // Question and answer in turn, as a transfer goes. Each question also comes back to the
        // program's own membership, and the answer arrives while that copy still waits; a
        // socket read outside its own announcement left Qt taking a stale readiness for a new
        // datagram, after which the socket announced nothing again and every answer was lost.
        REQUIRE_PRIVATE_NETWORK();
        QFETCH(QString, kind);
        QFETCH(int, answerTo);
        QFETCH(int, pauseMs);
        Link link;
        if (!linkFor(kind, &link))
            QSKIP("this link is not available in the namespace");
        MulticastDeviceSimulator simulator(link.group, link.port, link.deviceAddress);
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        simulator.setAnswerTo(MulticastDeviceSimulator::AnswerTo(answerTo));
        // The answer repeats its question, so a late answer from an earlier round cannot pass for
        // the current one.
        simulator.setResponder([](const QByteArray &datagram) { return "answer to " + datagram; });
        MulticastDevice device;
        QSignalSpy errors(&device, &Device::errorOccurred);
        QVERIFY(device.open(link.endPoint).isSuccessful());
        for (int round = 0; round < 30; ++round) {
            if (pauseMs > 0)
                QTest::qWait(pauseMs);
            const QByteArray question = "question " + QByteArray::number(round);
            device.write(question);
            // The whole buffer is compared, not just its end, so a stray copy of the question in
            // the buffer fails the round too.
            QTRY_VERIFY2_WITH_TIMEOUT(
                device.peekBuffer() == "answer to " + question,
                qPrintable(QStringLiteral("round %1: %2").arg(round).arg(QString::fromLatin1(device.peekBuffer()))),
                10000);
            // Empties the buffer for the next round; peekBuffer() leaves the data in place, and
            // round 1 would otherwise see "answer to question 0answer to question 1".
            device.readAll();
        }
        // One datagram per round: no question was lost and none was sent twice.
        QCOMPARE(simulator.datagrams().size(), 30);
        QCOMPARE(errors.count(), 0);
    }

    void closeLeavesTheGroupAndReopens()
    {
        REQUIRE_PRIVATE_NETWORK();
        Link link;
        QVERIFY(linkFor(QStringLiteral("IPv4 on loopback"), &link));
        MulticastDeviceSimulator simulator(link.group, link.port, link.deviceAddress);
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        MulticastDevice device;
        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(device.open(link.endPoint).isSuccessful());
        // The pointer is used again after close(), which relies on the device keeping its socket
        // object instead of deleting it.
        auto *socket = device.findChild<MulticastSocket *>();
        QVERIFY(socket && socket->isJoined());
        QVERIFY(device.close().isSuccessful());
        // The group is left within close() itself, before the closed signal arrives.
        QVERIFY(!socket->isJoined());
        QVERIFY(closed.wait(10000));
        simulator.sendToGroup("nobody listens");
        QTest::qWait(100);
        // Nothing sent to the group while the device is closed may reach its buffer; the write
        // below checks the other direction.
        QCOMPARE(device.bytesInBuffer(), qint64(0));
        device.write(QByteArray("closed: not sent"));
        QTest::qWait(100);
        QCOMPARE(simulator.datagrams().size(), 0);

        QVERIFY(device.open(link.endPoint).isSuccessful());
        simulator.sendToGroup("back");
        QTRY_COMPARE_WITH_TIMEOUT(device.peekBuffer(), QByteArray("back"), 10000);
    }

    // Each open used to make a new socket pair and leave the old one behind as a child.
    void fiveOpenCloseCyclesLeaveOneLinkAndTheLastEndPointServes()
    {
        REQUIRE_PRIVATE_NETWORK();
        Link first;
        QVERIFY(linkFor(QStringLiteral("IPv4 on loopback"), &first));
        MulticastDevice device;
        QSignalSpy closed(&device, &Device::closed);
        for (int cycle = 0; cycle < 5; ++cycle) {
            QVERIFY(device.open(first.endPoint).isSuccessful());
            QVERIFY(device.close().isSuccessful());
            // The next open waits for closed, so no cycle starts while the previous one is still
            // closing.
            QVERIFY(closed.wait(10000));
        }
        // Counts only direct children of the device, which is where a socket left over from an
        // earlier cycle would show up.
        QCOMPARE(device.findChildren<MulticastSocket *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);

        // The end point of each open is the one in force: the socket binds and joins afresh.
        Link second;
        QVERIFY(linkFor(QStringLiteral("IPv4 on loopback"), &second));
        MulticastDeviceSimulator simulator(second.group, second.port, second.deviceAddress);
        QVERIFY2(simulator.isValid(), qPrintable(simulator.errorString()));
        QVERIFY(device.open(second.endPoint).isSuccessful());
        // The port shows that the device took over the new end point; the datagram below shows
        // that the socket really joined there.
        QCOMPARE(device.port(), second.port);
        simulator.sendToGroup("second");
        QTRY_COMPARE_WITH_TIMEOUT(device.peekBuffer(), QByteArray("second"), 10000);
        QCOMPARE(device.findChildren<MulticastSocket *>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    }

    void openFailures()
    {
        REQUIRE_PRIVATE_NETWORK();
        const quint16 port = MulticastDeviceSimulator::freePort(ProgramIPv4);

        // A local address that is not on this machine cannot be bound.
        MulticastDevice unbound;
        QSignalSpy bindErrors(&unbound, &Device::errorOccurred);
        // The end point is well formed, so parsing succeeds and the failure comes from the bind.
        QVERIFY(!unbound.open(endPointFor(QHostAddress("10.99.99.99"), GroupIPv4, port)).isSuccessful());
        QCOMPARE(resultOf(bindErrors).errorCode(), QStringLiteral("CCO_007"));
        // Only the start of the text is compared, because what follows the dash is not fixed by
        // this test.
        QVERIFY(resultOf(bindErrors)
                    .errorString()
                    .startsWith(QStringLiteral("Could not bind to endpoint 10.99.99.99:%1 - ").arg(port)));

        // A group of the other protocol cannot be joined through an IPv4 address.
        MulticastDevice unjoined;
        QSignalSpy joinErrors(&unjoined, &Device::errorOccurred);
        const QString endPoint = QStringLiteral("127.0.0.1/ff02::70:1:%1").arg(port);
        QCOMPARE(unjoined.open(endPoint).flattenErrorCodes(), (QStringList{"CCO_003", "CCO_008", "CCO_011"}));
        QCOMPARE(resultOf(joinErrors).errorString(),
                 QStringLiteral("Could not join multicast group at 127.0.0.1:%1").arg(port));
        QVERIFY(!unjoined.isOpen());
        // The failed attempt leaves nothing behind: the next one binds again.
        QVERIFY(unjoined.open(endPointFor(ProgramIPv4, GroupIPv4, port)).isSuccessful());
    }

    // Uses the socket without a device to pin down its states: leaving without a membership gives
    // CCO_012 and joining a second time gives CCO_010.
    void membershipRules()
    {
        REQUIRE_PRIVATE_NETWORK();
        MulticastSocket socket;
        const quint16 port = MulticastDeviceSimulator::freePort(ProgramIPv4);
        QVERIFY(socket.bind(ProgramIPv4, port, QAbstractSocket::ShareAddress));
        QCOMPARE(socket.leaveGroup().errorCode(), QStringLiteral("CCO_012"));
        QVERIFY(socket.joinGroup(GroupIPv4, port, ProgramIPv4).isSuccessful());
        QCOMPARE(socket.joinGroup(GroupIPv4, port, ProgramIPv4).errorCode(), QStringLiteral("CCO_010"));
        // The refused second join must leave the first membership in place.
        QVERIFY(socket.isJoined());
        QVERIFY(socket.leaveGroup().isSuccessful());
        QVERIFY(!socket.isJoined());
        // Leaving ends the membership but keeps the group address readable.
        QCOMPARE(socket.groupAddress(), GroupIPv4);
        QCOMPARE(socket.leaveGroup().errorCode(), QStringLiteral("CCO_012"));
    }

    void lostInterfaceIsReportedOnceAndCloses()
    {
        // Socket errors of the link used to be only logged: a transfer over a vanished
        // interface waited for ever.
        REQUIRE_PRIVATE_NETWORK();
        QString output;
        // The test makes its own veth pair because it deletes it later; the shared pair has to
        // stay for the other tests. If the pair cannot be made the test skips, while a failure in
        // the steps after that is a real one.
        if (!PrivateNetwork::ip({"link", "add", "fxt0", "type", "veth", "peer", "name", "fxt1"}, &output))
            QSKIP(qPrintable("no spare veth pair: " + output));
        QVERIFY2(PrivateNetwork::ip({"link", "set", "fxt0", "up"}, &output), qPrintable(output));
        // A veth end has a carrier only while its peer is up too, so both ends are raised.
        QVERIFY2(PrivateNetwork::ip({"link", "set", "fxt1", "up"}, &output), qPrintable(output));
        // nodad turns off duplicate address detection. Without it a new IPv6 address stays
        // tentative for a while and cannot be bound yet.
        QVERIFY2(PrivateNetwork::ip({"-6", "addr", "add", "fe80::b:1/64", "dev", "fxt0", "nodad"}, &output),
                 qPrintable(output));

        const QHostAddress local(QStringLiteral("fe80::b:1%fxt0"));
        MulticastDevice device;
        QSignalSpy errors(&device, &Device::errorOccurred);
        QSignalSpy closed(&device, &Device::closed);
        const quint16 port = MulticastDeviceSimulator::freePort(local);
        QVERIFY(port != 0);
        QVERIFY(device.open(endPointFor(local, GroupIPv6, port)).isSuccessful());
        // Removing one end of a veth pair removes the other with it, so nothing is left to clean
        // up.
        QVERIFY2(PrivateNetwork::ip({"link", "del", "fxt0"}, &output), qPrintable(output));
        // Several writes go to the lost interface, yet they must lead to one error and one closed
        // signal in total.
        for (int i = 0; i < 5; ++i)
            device.write(QByteArray("into the void"));
        // Nobody calls close() here: the device has to close by itself after the socket error.
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(resultOf(errors).errorCode(), QStringLiteral("CCO_014"));
        QVERIFY(!device.isOpen() && !device.isClosing());
        // A write after the device has closed itself must not raise a second error.
        device.write(QByteArray("after"));
        QTest::qWait(50);
        QCOMPARE(errors.count(), 1);
    }

    void deletingAnOpenDeviceLeavesTheGroup()
    {
        REQUIRE_PRIVATE_NETWORK();
        Link link;
        QVERIFY(linkFor(QStringLiteral("IPv4 on loopback"), &link));
        // Set up before the device exists, so that it also catches what the destructor logs.
        MessageCapture log;
        QPointer<MulticastDevice> device = new MulticastDevice;
        QVERIFY(device->open(link.endPoint).isSuccessful());
        delete device;
        QVERIFY(log.contains(QStringLiteral("Left multicast group: ")));
        // The port and the group are free for the next device.
        MulticastDevice next;
        // Opens the very same end point, which would fail if the deleted device still held the
        // port exclusively.
        QVERIFY(next.open(link.endPoint).isSuccessful());
    }
};

FERROW_PRIVATE_NETWORK_TEST_MAIN(TestMulticastDevice)
#include "tst_multicastdevice.moc"
