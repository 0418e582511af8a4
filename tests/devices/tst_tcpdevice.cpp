/*
 * Tests the text format of network end points and the TCP link that uses it, the latter over real
 * sockets on this machine. The parser tests call NetworkEndPoint::parse directly; the others open
 * a TcpDevice, which returns before the connection is up, and then follow its signals. The states
 * that matter are open, closing and closed: a close or a failure has to lead back to closed, from
 * where the same device can be opened again. Timeouts are shortened where a test waits for one to
 * run out.
 */
#include "core/errorprovider.h"
#include "devices/links/network/networkendpoint.h"
#include "devices/links/network/tcpdevice.h"
#include "tools/simulators/tcpdevicesimulator.h"
#include "tests/support/testmain.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>

namespace {
// Takes the StatusResult out of a recorded errorOccurred signal. The spy must hold an entry at
// index, so the tests check the count or wait for the signal first.
StatusResult resultOf(const QSignalSpy &spy, int index = 0)
{
    return spy.at(index).at(0).value<StatusResult>();
}

qint64 sumOf(const QSignalSpy &spy)
{
    qint64 sum = 0;
    for (const QList<QVariant> &call : spy)
        sum += call.at(0).toLongLong();
    return sum;
}

// Blocks 256 bytes apart differ, because the sequence shifts after every 241 bytes: byte 0 is 0,
// but byte 256 is (3328 + 1) & 0xff = 1. The largest payload here, 32 MiB, brings i * 13 to about
// 436 million, which still fits an int.
QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 13 + i / 241) & 0xff);
    return bytes;
}

// Opens the device and waits for the link to come up.
bool openAndWait(TcpDevice &device, const QString &endPoint)
{
    QSignalSpy opened(&device, &Device::opened);
    if (!device.open(endPoint).isSuccessful())
        return false;
    // wait() sees just the signals that arrive while it runs, so one that came inside open() is
    // looked for first. A link that is not up after 10 seconds gives false.
    return opened.count() > 0 || opened.wait(10000);
}
}

class TestTcpDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ErrorProvider::Instance(); }

    // --- the end point grammar shared by the network links ---

    void endPointParsing_data()
    {
        QTest::addColumn<QString>("endPoint");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("scope");
        QTest::addColumn<int>("port");

        QTest::newRow("IPv4 local and remote") << "192.168.10.2/192.168.10.1:5000" << true << "192.168.10.1"
                                               << "" << 5000;
        // Split at the last colon, "::1:6001" becomes "::1" and 6001; a split at the first colon
        // would leave no address.
        QTest::newRow("IPv6 remote is split at the last colon only") << "::1/::1:6001" << true << "::1"
                                                                     << "" << 6001;
        QTest::newRow("link-local remote takes the scope of the local part")
            << "fe80::2%eth7/fe80::1:5000" << true << "fe80::1"
            << "eth7" << 5000;
        // A scope names a network interface of this machine, so the local part decides: eth7 gives
        // way to usb0.
        QTest::newRow("a remote scope differing from the local one is replaced")
            << "fe80::2%usb0/fe80::1%eth7:5000" << true << "fe80::1"
            << "usb0" << 5000;
        QTest::newRow("a local part without scope clears the remote scope")
            << "fe80::2/fe80::1%eth7:5000" << true << "fe80::1"
            << "" << 5000;
        QTest::newRow("an empty local part is allowed") << "/127.0.0.1:80" << true << "127.0.0.1"
                                                        << "" << 80;
        // The local part "a" is no address, yet the row is valid, so the parser must not insist on
        // one there. 65535 is the largest number that 16 bits hold.
        QTest::newRow("highest port") << "a/127.0.0.1:65535" << true << "127.0.0.1"
                                      << "" << 65535;
        // From here on the rows are invalid. Their remote, scope and port are fillers, as the test
        // returns before it reads them.
        QTest::newRow("no slash") << "127.0.0.1:5000" << false << ""
                                  << "" << 0;
        QTest::newRow("two slashes") << "a/b/127.0.0.1:5000" << false << ""
                                     << "" << 0;
        QTest::newRow("no colon in the second part") << "127.0.0.1/127.0.0.1" << false << ""
                                                     << "" << 0;
        QTest::newRow("port that is not a number") << "127.0.0.1/127.0.0.1:http" << false << ""
                                                   << "" << 0;
        QTest::newRow("empty port") << "127.0.0.1/127.0.0.1:" << false << ""
                                    << "" << 0;
        QTest::newRow("port zero reaches nothing") << "127.0.0.1/127.0.0.1:0" << false << ""
                                                   << "" << 0;
        // Cut down to 16 bits, 70000 would become 4464 and the device would connect to a wrong
        // port, so the text has to be refused.
        QTest::newRow("port above 16 bits is not cut down") << "127.0.0.1/127.0.0.1:70000" << false << ""
                                                            << "" << 0;
        QTest::newRow("negative port") << "127.0.0.1/127.0.0.1:-1" << false << ""
                                       << "" << 0;
        QTest::newRow("remote that is no address is not looked up") << "127.0.0.1/device.example:5000" << false << ""
                                                                    << "" << 0;
        QTest::newRow("empty text") << "" << false << ""
                                    << "" << 0;
    }

    void endPointParsing()
    {
        QFETCH(QString, endPoint);
        QFETCH(bool, valid);
        NetworkEndPoint parsed;
        QCOMPARE(NetworkEndPoint::parse(endPoint, &parsed), valid);
        if (!valid)
            return;
        QFETCH(QString, remote);
        QFETCH(QString, scope);
        QFETCH(int, port);
        // The scope is removed from a copy, so that address and scope are compared separately and
        // a failure tells which of them is wrong.
        QHostAddress withoutScope = parsed.remote;
        withoutScope.setScopeId(QString());
        QCOMPARE(withoutScope, QHostAddress(remote));
        QCOMPARE(parsed.remote.scopeId(), scope);
        QCOMPARE(int(parsed.port), port);
        QCOMPARE(parsed.localText, endPoint.section(QLatin1Char('/'), 0, 0));
    }

    void unparsableEndPointFailsTheOpen_data()
    {
        QTest::addColumn<QString>("endPoint");
        QTest::newRow("no slash") << "127.0.0.1:5000";
        QTest::newRow("no colon") << "127.0.0.1/127.0.0.1";
        QTest::newRow("bad port") << "127.0.0.1/127.0.0.1:port";
    }

    void unparsableEndPointFailsTheOpen()
    {
        QFETCH(QString, endPoint);
        TcpDevice device;
        QSignalSpy errors(&device, &Device::errorOccurred);
        const StatusResult result = device.open(endPoint);
        // open() returns the general CCO_003 together with its cause CCO_006, while the signal
        // checked below carries the cause by itself.
        QCOMPARE(result.flattenErrorCodes(), (QStringList{"CCO_003", "CCO_006"}));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(resultOf(errors).errorCode(), QStringLiteral("CCO_006"));
        QCOMPARE(resultOf(errors).errorString(), QStringLiteral("Unable to parse end point: ") + endPoint);
        QVERIFY(!device.isOpen());
        QVERIFY(!device.isClosing());
    }

    // --- exchange over a real loopback connection ---

    void exchangeAndClose_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("over 127.0.0.1") << "127.0.0.1";
        QTest::newRow("over [::1]") << "::1";
    }

    void exchangeAndClose()
    {
        QFETCH(QString, address);
        // Skips this row and not the whole test, for instance on a machine without IPv6.
        if (!TcpDeviceSimulator::canListenOn(QHostAddress(address)))
            QSKIP("this machine cannot listen on the address");
        TcpDeviceSimulator simulator{QHostAddress(address)};
        QVERIFY2(simulator.isListening(), qPrintable(simulator.errorString()));
        simulator.setResponder([](const QByteArray &received) {
            return received.contains("ESN?\r") ? QByteArray("ESN=4711\r\n") : QByteArray();
        });

        TcpDevice device;
        QSignalSpy opened(&device, &Device::opened);
        QSignalSpy wrote(&device, &Device::wrote);
        QSignalSpy closed(&device, &Device::closed);
        QSignalSpy errors(&device, &Device::errorOccurred);
        QVERIFY(device.open(simulator.endPoint()).isSuccessful());
        // Opening only started the connection.
        QVERIFY(device.isOpen());
        QCOMPARE(device.endPoint(), simulator.endPoint());
        // isOpen() is already true here although the connection is not up yet, so it is the opened
        // signal, delivered by the event loop, that tells when the link can be used.
        QCOMPARE(opened.count(), 0);
        QVERIFY(opened.wait(10000));

        device.write(QStringLiteral("ESN?\r"));
        QTRY_COMPARE_WITH_TIMEOUT(device.peekBuffer(), QByteArray("ESN=4711\r\n"), 10000);
        QCOMPARE(simulator.received(), QByteArray("ESN?\r"));
        QCOMPARE(sumOf(wrote), qint64(5));
        QCOMPARE(device.readUntilTag(QByteArray("\r\n")), QByteArray("ESN=4711"));

        QVERIFY(device.close().isSuccessful());
        QVERIFY(device.isClosing());
        // close() just begins the closing. The device counts as closing until the event loop
        // delivers closed, and after that its end point is empty.
        QCOMPARE(closed.count(), 0);
        QVERIFY(closed.wait(10000));
        QVERIFY(!device.isClosing());
        QVERIFY(device.endPoint().isEmpty());
        QVERIFY(simulator.waitForDisconnected());
        QCOMPARE(errors.count(), 0);
    }

    void closeSendsWhatWasWrittenFirst()
    {
        // Pending output goes out before the disconnection, even to a device slow to read it.
        TcpDeviceSimulator simulator;
        simulator.setReading(false);
        TcpDevice device;
        QVERIFY(openAndWait(device, simulator.endPoint()));
        // 3 MiB is 3145728 bytes, meant to be more than the system takes while the simulator is
        // not reading, so that the close begins with output still pending.
        const QByteArray payload = pattern(3 * 1024 * 1024);
        device.write(payload);
        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(device.close().isSuccessful());
        QTest::qWait(50);
        simulator.setReading(true);
        QVERIFY(simulator.waitForReceived(payload.size(), 20000));
        QCOMPARE(simulator.received(), payload);
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 20000);
    }

    void writingToAClosedDeviceSendsNothing()
    {
        TcpDeviceSimulator simulator;
        TcpDevice device;
        QSignalSpy wrote(&device, &Device::wrote);
        device.write(QByteArray("before the open"));
        QVERIFY(openAndWait(device, simulator.endPoint()));
        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(device.close().isSuccessful());
        // A closing device takes no new bytes either, even though those written earlier may still
        // go out.
        device.write(QByteArray("while closing"));
        QVERIFY(closed.wait(10000));
        device.write(QByteArray("after the close"));
        QVERIFY(openAndWait(device, simulator.endPoint()));
        device.write(QByteArray("open"));
        QVERIFY(simulator.waitForReceived(4));
        // Leaves time for bytes of the three earlier writes to turn up as well; the exact
        // comparison that follows would then fail.
        QTest::qWait(50);
        QCOMPARE(simulator.received(), QByteArray("open"));
        QCOMPARE(wrote.count(), 1);
    }

    void closeEndsEvenWhenThePeerNeverReads()
    {
        // Output the peer never takes would hold the disconnection for ever; the close gives up
        // after its bound, resets the connection and ends closed.
        TcpDeviceSimulator simulator;
        simulator.setReading(false);
        TcpDevice device;
        device.setDisconnectTimeout(300);
        QVERIFY(openAndWait(device, simulator.endPoint()));
        // 32 MiB is meant to be more than the buffers of both ends hold, so that part of it is
        // still unsent when the 300 ms run out.
        device.write(pattern(32 * 1024 * 1024));
        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(device.close().isSuccessful());
        QVERIFY(closed.wait(10000));
        QVERIFY(!device.isOpen() && !device.isClosing());
        simulator.setReading(true);
        QVERIFY(simulator.waitForDisconnected(20000));
    }

    // --- failures, and the way back from them ---

    void refusedConnectEndsClosedAndReopens()
    {
        // A refused connect never reports a disconnection; the device used to stay closing and
        // answer every later open with CCO_001.
        TcpDevice device;
        QSignalSpy errors(&device, &Device::errorOccurred);
        QSignalSpy opened(&device, &Device::opened);
        QSignalSpy closed(&device, &Device::closed);
        const QString refused = TcpDeviceSimulator::refusedEndPoint();
        const StatusResult result = device.open(refused);
        // Opening only starts the connection: a refusal, even one found inside the connect call,
        // comes through errorOccurred after open has returned.
        QVERIFY2(result.isSuccessful(), qPrintable(result.flattenErrorCodes().join(QLatin1Char(' '))));
        QCOMPARE(errors.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
        QCOMPARE(errors.count(), 1);
        const StatusResult error = resultOf(errors);
        QCOMPARE(error.errorCode(), QStringLiteral("CCO_014"));
        // The number is the QAbstractSocket error value, 0 for a refused connection, so the text
        // has to begin with "A socket error occurred: 0 with message: ". What follows is left
        // open.
        QVERIFY2(error.errorString().startsWith(QStringLiteral("A socket error occurred: %1 with message: ")
                                                    .arg(int(QAbstractSocket::ConnectionRefusedError))),
                 qPrintable(error.errorString()));
        QCOMPARE(opened.count(), 0);
        QVERIFY(!device.isOpen());
        QVERIFY(!device.isClosing());

        // The same device is used again, which works only if the refusal has left it closed.
        TcpDeviceSimulator simulator;
        QVERIFY(openAndWait(device, simulator.endPoint()));
        QVERIFY(simulator.waitForConnected());
    }

    void unansweredConnectTimesOut()
    {
        UnansweredTcpPort silent;
        if (!silent.isValid())
            QSKIP(qPrintable(QStringLiteral("no unanswered port: ") + silent.errorString()));
        TcpDevice device;
        device.setConnectTimeout(300);
        QSignalSpy errors(&device, &Device::errorOccurred);
        QSignalSpy opened(&device, &Device::opened);
        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(device.open(silent.endPoint()).isSuccessful());
        QVERIFY(errors.wait(10000));
        QCOMPARE(resultOf(errors).errorCode(), QStringLiteral("CCO_014"));
        // Running out of the 300 ms set above has to be reported like a timeout of the socket
        // itself, value 5, under the same code as the other socket errors.
        QVERIFY(resultOf(errors).errorString().startsWith(QStringLiteral("A socket error occurred: %1 with message: ")
                                                              .arg(int(QAbstractSocket::SocketTimeoutError))));
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
        QCOMPARE(opened.count(), 0);
        QCOMPARE(errors.count(), 1);
        QVERIFY(!device.isOpen() && !device.isClosing());
    }

    void closeWhileConnectingEndsClosed()
    {
        UnansweredTcpPort silent;
        if (!silent.isValid())
            QSKIP(qPrintable(QStringLiteral("no unanswered port: ") + silent.errorString()));
        TcpDevice device;
        QSignalSpy errors(&device, &Device::errorOccurred);
        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(device.open(silent.endPoint()).isSuccessful());
        // No event loop has run since the open, so the connection is still being made. There is no
        // link to take down, but closed must come all the same, and giving up by choice must not
        // count as an error.
        QVERIFY(device.close().isSuccessful());
        QVERIFY(closed.wait(10000));
        QVERIFY(!device.isOpen() && !device.isClosing());
        QCOMPARE(errors.count(), 0);
    }

    void remoteCloseKeepsLastBytesReportsAndCloses()
    {
        TcpDeviceSimulator simulator;
        TcpDevice device;
        QSignalSpy errors(&device, &Device::errorOccurred);
        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(openAndWait(device, simulator.endPoint()));
        // opened speaks for the device's end; the simulator may not have accepted the connection
        // yet, and it needs one to send on.
        QVERIFY(simulator.waitForConnected());
        simulator.send("last words");
        // Hanging up right after the send lets the bytes and the end of the connection arrive
        // close together, so the device has to take in the bytes before it closes.
        simulator.hangUp();
        QVERIFY(closed.wait(10000));
        QCOMPARE(device.peekBuffer(), QByteArray("last words"));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(resultOf(errors).errorCode(), QStringLiteral("CCO_014"));
        QVERIFY(resultOf(errors).errorString().startsWith(QStringLiteral("A socket error occurred: %1 with message: ")
                                                              .arg(int(QAbstractSocket::RemoteHostClosedError))));
        QVERIFY(!device.isOpen() && !device.isClosing());
        // Waits for a second closed signal, as both the error and the disconnection could lead to
        // one.
        QTest::qWait(50);
        QCOMPARE(closed.count(), 1);

        // The device comes back on a new connection, with what it kept still in the buffer.
        QVERIFY(openAndWait(device, simulator.endPoint()));
        // The count includes the connection that was hung up, so the new one makes two. Waiting
        // for it also makes sure that the next send has a connection to go out on.
        QTRY_COMPARE(simulator.connectionCount(), 2);
        simulator.send("again");
        QTRY_COMPARE_WITH_TIMEOUT(device.peekBuffer(), QByteArray("last wordsagain"), 10000);
    }

    void deletingAnOpenDeviceResetsTheConnection()
    {
        TcpDeviceSimulator simulator;
        QPointer<TcpDevice> device = new TcpDevice;
        QVERIFY(openAndWait(*device, simulator.endPoint()));
        QVERIFY(simulator.waitForConnected());
        device->write(QByteArray("x"));
        // Deleting without a close() must still end the connection, which the simulator confirms
        // from its end.
        delete device;
        QVERIFY(simulator.waitForDisconnected());
    }
};

FERROW_TEST_MAIN(TestTcpDevice)
#include "tst_tcpdevice.moc"
