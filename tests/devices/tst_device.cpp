/*
 * Checks the Device base class through MemoryDevice, an in-memory link whose data, failures and
 * timing the tests control. Bytes from the link arrive in a receive buffer on a later event loop
 * turn, and the read operations take them from there. The state machine goes from closed to open
 * to closing and back to closed: open() and close() change the state at once, while the opened and
 * closed signals follow later. Tests that expect such a signal therefore have to run the event
 * loop, and those that expect none wait briefly before they look.
 */
#include "core/errorprovider.h"
#include "devices/links/device.h"
#include "tools/simulators/memorydevice.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QPointer>
#include <QSignalSpy>

namespace {
// Gives a failure with a recognizable code and no inner result. Tests plant it as the link's own
// cause, so that it can be told apart from the result Device wraps around it, as with LINK_1
// inside CCO_004.
StatusResult failure(const QString &code)
{
    StatusResult result;
    result.setIsSuccessful(false);
    result.setErrorCode(code);
    result.setErrorString(code + QStringLiteral(" cause"));
    return result;
}

StatusResult resultOf(const QSignalSpy &spy, int index = 0)
{
    // Reads the first argument of the recorded emission. The spy must already hold an entry at
    // that index, so callers compare count() first.
    return spy.at(index).at(0).value<StatusResult>();
}
}

class TestDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ErrorProvider::Instance(); }

    // --- read operations on the receive buffer ---

    void readOperations_data()
    {
        // Each row names a starting buffer, an operation with its argument, the bytes it must
        // return and the bytes that must stay behind. The last column matters most where nothing
        // is returned, because an empty answer alone does not tell whether the buffer was touched.
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QByteArray>("result");
        QTest::addColumn<QByteArray>("left");

        // The length is given explicitly, as the constructor would otherwise stop at the zero byte
        // and keep only "ab".
        const QByteArray zeroed("ab\0cd", 5);
        QTest::newRow("tag found: text before it is returned and the tag is removed too")
            << QByteArray("OK\r\nrest") << "untilTag"
            << "\r\n"
            << QByteArray("OK") << QByteArray("rest");
        QTest::newRow("tag found with includeTag: the tag is returned as well")
            << QByteArray("OK\r\nrest") << "untilTagInclude"
            << "\r\n"
            << QByteArray("OK\r\n") << QByteArray("rest");
        // The text may still be incomplete, so it stays in the buffer and a later call can find
        // the tag once more data has come in.
        QTest::newRow("tag absent: nothing returned, buffer unchanged") << QByteArray("partial") << "untilTag"
                                                                        << "\r\n"
                                                                        << QByteArray() << QByteArray("partial");
        QTest::newRow("first occurrence of the tag wins") << QByteArray("a;b;c") << "untilTag"
                                                          << ";" << QByteArray("a") << QByteArray("b;c");
        QTest::newRow("empty tag matches at the start and takes nothing") << QByteArray("abc") << "untilTag"
                                                                          << "" << QByteArray() << QByteArray("abc");
        // The two bytes "cd" are taken out of the buffer along with the tag but do not appear in
        // the returned text. Binary data therefore needs the byte form.
        QTest::newRow("text form stops at the first zero byte of what it takes")
            << QByteArray("ab\0cd;x", 7) << "untilTagText"
            << ";" << QByteArray("ab") << QByteArray("x");
        QTest::newRow("or-all with the tag present behaves as until-tag") << QByteArray("x|y") << "untilTagOrAll"
                                                                          << "|" << QByteArray("x") << QByteArray("y");
        QTest::newRow("or-all without the tag takes the whole buffer") << QByteArray("no tag") << "untilTagOrAll"
                                                                       << "|" << QByteArray("no tag") << QByteArray();
        QTest::newRow("or-all on an empty buffer returns nothing") << QByteArray() << "untilTagOrAll"
                                                                   << "|" << QByteArray() << QByteArray();
        QTest::newRow("length shorter than the buffer takes that many bytes")
            << QByteArray("abcdef") << "length"
            << "4" << QByteArray("abcd") << QByteArray("ef");
        // The call does not wait for the missing seven bytes; it returns the three that are there.
        QTest::newRow("length larger than the buffer takes the whole buffer")
            << QByteArray("abc") << "length"
            << "10" << QByteArray("abc") << QByteArray();
        QTest::newRow("length zero takes nothing") << QByteArray("abc") << "length"
                                                   << "0" << QByteArray() << QByteArray("abc");
        QTest::newRow("negative length takes nothing") << QByteArray("abc") << "length"
                                                       << "-5" << QByteArray() << QByteArray("abc");
        QTest::newRow("readAll takes everything, zero bytes included") << zeroed << "all"
                                                                       << "" << zeroed << QByteArray();
        QTest::newRow("peekBuffer copies every byte and takes nothing") << zeroed << "peek"
                                                                        << "" << zeroed << zeroed;
        // Only the returned text is cut short; all five bytes remain in the buffer.
        QTest::newRow("peekBufferString sees only the text before a zero byte") << zeroed << "peekString"
                                                                                << "" << QByteArray("ab") << zeroed;
        // The match starts at offset 6, and the "noise " in front of it is lost without being
        // returned. Callers who need that text must read it before they use a pattern.
        QTest::newRow("pattern match discards the bytes before the match as well")
            << QByteArray("noise ESN=1234\nmore") << "pattern"
            << "ESN=\\d+" << QByteArray("ESN=1234") << QByteArray("\nmore");
        QTest::newRow("pattern without a match takes nothing")
            << QByteArray("nothing here") << "pattern"
            << "ESN=\\d+" << QByteArray() << QByteArray("nothing here");
        // The star runs on to the last ">", so the result is "<a><b>" and not just "<a>".
        QTest::newRow("pattern quantifiers are greedy") << QByteArray("<a><b>tail") << "pattern"
                                                        << "<.*>" << QByteArray("<a><b>") << QByteArray("tail");
        QTest::newRow("pattern is case-sensitive") << QByteArray("esn=1") << "pattern"
                                                   << "ESN=\\d" << QByteArray() << QByteArray("esn=1");
        // The pattern is applied to the text form of the buffer, which ends after "ab". The "OK"
        // behind the zero byte is not found and everything stays in place.
        QTest::newRow("pattern never looks past a zero byte") << QByteArray("ab\0OK", 5) << "pattern"
                                                              << "OK" << QByteArray() << QByteArray("ab\0OK", 5);
        // The groups are joined with "|" only for the comparison. The whole match "v=1.5.60"
        // leaves the buffer, including the parts outside the groups, and only ";" remains.
        QTest::newRow("captures return groups one to n, not the whole match")
            << QByteArray("v=1.5.60;") << "captures"
            << "v=(\\d+)\\.(\\d+)\\.(\\d+)" << QByteArray("1|5|60") << QByteArray(";");
        QTest::newRow("captures without a match give an empty list")
            << QByteArray("none") << "captures"
            << "v=(\\d+)" << QByteArray() << QByteArray("none");
        QTest::newRow("flushBuffer empties the buffer") << QByteArray("stale") << "flush"
                                                        << "" << QByteArray() << QByteArray();
    }

    void readOperations()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(QString, operation);
        QFETCH(QString, argument);
        QFETCH(QByteArray, result);
        QFETCH(QByteArray, left);

        // The device is never opened here: the read operations work on the receive buffer alone
        // and need no link.
        MemoryDevice device;
        device.pushDataToBuffer(buffer);
        QByteArray got;
        // The type of the argument picks the overload. toLatin1() selects the byte form, while the
        // plain QString passed for untilTagText selects the text form, whose result is converted
        // back for the comparison.
        if (operation == "untilTag")
            got = device.readUntilTag(argument.toLatin1());
        else if (operation == "untilTagInclude")
            got = device.readUntilTag(argument.toLatin1(), true);
        else if (operation == "untilTagText")
            got = device.readUntilTag(argument).toLatin1();
        else if (operation == "untilTagOrAll")
            got = device.readUntilTagOrAll(argument.toLatin1());
        else if (operation == "length")
            got = device.readWithLength(argument.toLongLong());
        else if (operation == "all")
            got = device.readAll();
        else if (operation == "peek")
            got = device.peekBuffer();
        else if (operation == "peekString")
            got = device.peekBufferString().toLatin1();
        else if (operation == "pattern")
            got = device.readStringWithPattern(argument).toLatin1();
        else if (operation == "captures")
            got = device.readStringCapturesWithPattern(argument).join('|').toLatin1();
        else if (operation == "flush")
            device.flushBuffer();
        else
            QFAIL("unknown operation");

        QCOMPARE(got, result);
        // Compares the remaining bytes by peeking, which leaves them in place so that the count
        // can be checked after them.
        QCOMPARE(device.peekBuffer(), left);
        QCOMPARE(device.bytesInBuffer(), qint64(left.size()));
    }

    void readOperationsAreReachableByName()
    {
        // Scripts call the read operations through the meta-object, the bool left out.
        MemoryDevice device;
        device.pushDataToBuffer("line\nrest");
        QString line;
        // invokeMethod looks the method up by its argument types, and the return type has to match
        // as well. Asking for a QString with a QString argument thus reaches the text overload and
        // not the byte one.
        QVERIFY(QMetaObject::invokeMethod(&device, "readUntilTag", Q_RETURN_ARG(QString, line),
                                          Q_ARG(QString, QStringLiteral("\n"))));
        QCOMPARE(line, QStringLiteral("line"));
        // The tag was removed together with "line", so only the four bytes of "rest" are counted.
        QCOMPARE(device.property("bytesInBuffer").toLongLong(), qint64(4));
    }

    void pushingEmptyDataStillSignals()
    {
        MessageCapture log;
        MemoryDevice device;
        QSignalSpy pushed(&device, &Device::pushedBuffer);
        device.pushDataToBuffer(QByteArray());
        // Here the signal comes during the call itself, unlike data that arrives over the link.
        // Empty data is logged but still announced, so a listener must cope with a signal that
        // brings no new bytes.
        QCOMPARE(pushed.count(), 1);
        QVERIFY(log.contains("Device::pushDataToBuffer: data to push is empty"));
    }

    // --- the link: reading, writing, creation ---

    void linkDataReachesTheBufferOnALaterTurn()
    {
        MemoryDevice device;
        QVERIFY(device.open(QStringLiteral("mem")).isSuccessful());
        QSignalSpy pushed(&device, &Device::pushedBuffer);
        device.feed("hello");
        QCOMPARE(pushed.count(), 0); // queued even on the same thread
        // QTRY_COMPARE keeps processing events until the value matches or its time runs out, and
        // that processing is what delivers the queued data.
        QTRY_COMPARE(pushed.count(), 1);
        QCOMPARE(device.readAll(), QByteArray("hello"));
    }

    void writesReportTheirCountAsWrote()
    {
        MemoryDevice device;
        QVERIFY(device.open(QStringLiteral("mem")).isSuccessful());
        QSignalSpy wrote(&device, &Device::wrote);
        device.write(QStringLiteral("AT\r"));
        device.write(QByteArray("\x01\x02", 2));
        // The bytes have reached the link as soon as write() returns; only the wrote signals need
        // the event loop.
        QCOMPARE(device.written(), QByteArray("AT\r\x01\x02"));
        QTRY_COMPARE(wrote.count(), 2);
        // The two writes are reported one by one and in order, 3 bytes for "AT\r" and then 2, not
        // as a single total of 5.
        QCOMPARE(wrote.at(0).at(0).toInt(), 3);
        QCOMPARE(wrote.at(1).at(0).toInt(), 2);
    }

    void writeTextIsLatin1()
    {
        MemoryDevice device;
        QVERIFY(device.open(QStringLiteral("mem")).isSuccessful());
        // The accented letter is two bytes in UTF-8 but the single byte E9 in Latin-1, so four
        // bytes go out instead of five.
        device.write(QString::fromUtf8("caf\xc3\xa9"));
        QCOMPARE(device.written(), QByteArray("caf\xe9"));
    }

    void responderAnswersReachTheBuffer()
    {
        MemoryDevice device;
        device.setResponder(
            [](const QByteArray &written) { return written == "PING" ? QByteArray("PONG\n") : QByteArray(); });
        QVERIFY(device.open(QStringLiteral("mem")).isSuccessful());
        device.write(QByteArray("PING"));
        // The answer takes the same queued path as other link data, so it is not in the buffer yet
        // when write() returns.
        QTRY_COMPARE(device.peekBuffer(), QByteArray("PONG\n"));
    }

    void linkIsCreatedOnFirstUseAndRenewedAfterClose()
    {
        MessageCapture log;
        MemoryDevice device;
        QVERIFY(device.open(QStringLiteral("mem")).isSuccessful());
        QCOMPARE(log.count("Device: no underlying IODevice, so we are creating one."), 1);
        QIODevice *first = device.device();
        QVERIFY(device.close().isSuccessful());
        // A spy created after close() is still in time, because closed is emitted only once the
        // event loop runs.
        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(closed.wait(1000));
        QVERIFY(device.open(QStringLiteral("mem")).isSuccessful());
        // Comparing addresses is meaningful only because the old link still exists. Had it been
        // deleted, the new one could have been given the same address, and reading its parent on
        // the next line would be invalid.
        QVERIFY(device.device() != first);
        QCOMPARE(first->parent(), &device); // the old link stays a child
        QCOMPARE(log.count("Device: no underlying IODevice, so we are creating one."), 2);
    }

    // --- the state machine ---

    void openStoresTheEndPointAndSignalsLater()
    {
        MemoryDevice device;
        QSignalSpy opened(&device, &Device::opened);
        const StatusResult result = device.open(QStringLiteral("127.0.0.1/10.0.0.2:5000"));
        QVERIFY(result.isSuccessful());
        QVERIFY(!result.hasInnerResult());
        // The device already counts as open when open() returns, before the opened signal is sent.
        // Code that waits for the signal and code that asks isOpen() therefore see the change at
        // different moments.
        QVERIFY(device.isOpen());
        QVERIFY(!device.isClosing());
        QCOMPARE(device.endPoint(), QStringLiteral("127.0.0.1/10.0.0.2:5000"));
        QCOMPARE(device.lastHandledEndPoint(), QStringLiteral("127.0.0.1/10.0.0.2:5000"));
        QCOMPARE(opened.count(), 0);
        QTRY_COMPARE(opened.count(), 1);
    }

    void refusedOpenAndClose_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("openAfter");
        QTest::addColumn<bool>("closingAfter");

        // The message quotes the value isOpen has at the time of the refusal. A closing device no
        // longer counts as open, so the same code appears with "false" in the next row.
        QTest::newRow("open on an open device answers CCO_001 with true")
            << "open"
            << "open"
            << "CCO_001"
            << "Setting isOpen to: true." << true << false;
        QTest::newRow("open on a closing device answers CCO_001 with false")
            << "closing"
            << "open"
            << "CCO_001"
            << "Setting isOpen to: false." << false << true;
        QTest::newRow("close on a closed device answers CCO_005 with false, false")
            << "closed"
            << "close"
            << "CCO_005"
            << "not open(false) or already closing(false)" << false << false;
        // The two values in the message are isOpen and isClosing, in that order. They tell a
        // device that was never opened from one that is still on its way to closed.
        QTest::newRow("close on a closing device answers CCO_005 with false, true")
            << "closing"
            << "close"
            << "CCO_005"
            << "not open(false) or already closing(true)" << false << true;
    }

    void refusedOpenAndClose()
    {
        QFETCH(QString, state);
        QFETCH(QString, operation);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(bool, openAfter);
        QFETCH(bool, closingAfter);

        MemoryDevice device;
        if (state != "closed")
            QVERIFY(device.open(QStringLiteral("mem")).isSuccessful());
        // A failing close holds the device in the closing state, since no finish follows it. The
        // refused call can then be tried without depending on the event loop.
        if (state == "closing") {
            device.setCloseFailure(failure(QStringLiteral("LINK_1")));
            QCOMPARE(device.close().errorCode(), QStringLiteral("CCO_004"));
        }
        // Counted after the setup, so equal numbers at the end show that the refused call never
        // got as far as the link.
        const int openCalls = device.openCalls();
        const int closeCalls = device.closeCalls();

        const StatusResult result = operation == "open" ? device.open(QStringLiteral("other")) : device.close();
        QCOMPARE(result.errorCode(), code);
        QVERIFY2(result.errorString().contains(message), qPrintable(result.errorString()));
        QVERIFY(!result.hasInnerResult());
        QCOMPARE(device.isOpen(), openAfter);
        QCOMPARE(device.isClosing(), closingAfter);
        QCOMPARE(device.openCalls(), openCalls);
        QCOMPARE(device.closeCalls(), closeCalls);
    }

    void failedOpenIsReportedTwiceAndLeavesTheDeviceClosed()
    {
        MemoryDevice device;
        QSignalSpy errors(&device, &Device::errorOccurred);
        QSignalSpy opened(&device, &Device::opened);
        // The cause comes back twice: the return value wraps it in CCO_003, while errorOccurred
        // carries the bare CCO_006. A caller that handles both will see the same failure two
        // times.
        device.setOpenFailure(failure(QStringLiteral("CCO_006")));

        const StatusResult result = device.open(QStringLiteral("bad"));
        QCOMPARE(result.errorCode(), QStringLiteral("CCO_003"));
        QCOMPARE(result.flattenErrorCodes(), (QStringList{"CCO_003", "CCO_006"}));
        QVERIFY(result.errorString().contains(QStringLiteral("bad")));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(resultOf(errors).errorCode(), QStringLiteral("CCO_006"));
        QVERIFY(!device.isOpen());
        QVERIFY(device.endPoint().isEmpty());
        // Gives a queued opened signal the chance to arrive, so that a count of zero really means
        // none was sent.
        QTest::qWait(10);
        QCOMPARE(opened.count(), 0);
        // The planted failure applied to one call only, and the failed attempt left the device
        // ready to be opened again.
        QVERIFY(device.open(QStringLiteral("good")).isSuccessful());
    }

    void closeFinishesOnALaterTurn()
    {
        MemoryDevice device;
        QVERIFY(device.open(QStringLiteral("mem")).isSuccessful());
        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(device.close().isSuccessful());
        QVERIFY(!device.isOpen());
        QVERIFY(device.isClosing());
        // The end point is kept while the device is closing and is cleared only when the close has
        // finished, so a reader can still see what is being closed.
        QCOMPARE(device.endPoint(), QStringLiteral("mem"));
        QCOMPARE(closed.count(), 0);
        QTRY_COMPARE(closed.count(), 1);
        QVERIFY(!device.isClosing());
        QVERIFY(device.endPoint().isEmpty());
    }

    void failedCloseLeavesTheDeviceClosing()
    {
        MemoryDevice device;
        QVERIFY(device.open(QStringLiteral("mem")).isSuccessful());
        QSignalSpy errors(&device, &Device::errorOccurred);
        QSignalSpy closed(&device, &Device::closed);
        device.setCloseFailure(failure(QStringLiteral("LINK_1")));
        const StatusResult result = device.close();
        // As with a failed open, the returned result wraps the cause while the signal carries the
        // cause alone.
        QCOMPARE(result.flattenErrorCodes(), (QStringList{"CCO_004", "LINK_1"}));
        QCOMPARE(errors.count(), 1);
        QCOMPARE(resultOf(errors).errorCode(), QStringLiteral("LINK_1"));
        QTest::qWait(10);
        QCOMPARE(closed.count(), 0);
        // The state does not fall back by itself. As the rows of refusedOpenAndClose show, both
        // open() and close() are turned down from here on.
        QVERIFY(device.isClosing());
    }

    void finishingACloseThatNeverStartedOnlyLogs()
    {
        MessageCapture log;
        MemoryDevice device;
        QVERIFY(device.open(QStringLiteral("mem")).isSuccessful());
        QSignalSpy closed(&device, &Device::closed);
        // Called without a close() before it. The device must notice that it is not closing and
        // leave state, end point and signals alone; otherwise a stray call would close a device in
        // use.
        device.closeFinished();
        QVERIFY(log.contains("Device: attempted to finish closing while not closing"));
        QCOMPARE(closed.count(), 0);
        QVERIFY(device.isOpen());
        QCOMPARE(device.endPoint(), QStringLiteral("mem"));
    }

    void asynchronousDeviceSignalsWhenItsLinkDoes()
    {
        MemoryDevice device;
        device.setAsynchronous(true);
        QSignalSpy opened(&device, &Device::opened);
        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(device.open(QStringLiteral("mem")).isSuccessful());
        // The wait shows that an asynchronous device does not schedule the signal itself, although
        // open() has succeeded. It comes only when the link reports its connection, and then
        // directly, without another turn of the event loop.
        QTest::qWait(10);
        QCOMPARE(opened.count(), 0);
        device.finishConnect();
        QCOMPARE(opened.count(), 1);
        QVERIFY(device.close().isSuccessful());
        QTest::qWait(10);
        QCOMPARE(closed.count(), 0);
        // The device stays in the closing state for as long as the link takes to disconnect.
        QVERIFY(device.isClosing());
        device.finishDisconnect();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!device.isClosing());
    }

    void reportedLinkErrorClosesAnOpenDevice()
    {
        MemoryDevice device;
        QVERIFY(device.open(QStringLiteral("mem")).isSuccessful());
        QSignalSpy errors(&device, &Device::errorOccurred);
        QSignalSpy closed(&device, &Device::closed);
        device.failLink(failure(QStringLiteral("CCO_014")));
        // The error is signalled and the close is started within the call; only closed needs the
        // event loop. The device closes itself here, so a listener does not have to call close()
        // after such an error.
        QCOMPARE(errors.count(), 1);
        QVERIFY(device.isClosing());
        QTRY_COMPARE(closed.count(), 1);

        // On a closed device the error is still reported, and nothing else happens.
        device.reportError(failure(QStringLiteral("CCO_014")), true);
        QCOMPARE(errors.count(), 2);
        QVERIFY(!device.isClosing());
    }

    void deleteOnCloseDeletesAfterClosed()
    {
        // Created on the heap, because the device deletes itself and must not also be destroyed at
        // the end of a scope.
        auto *device = new MemoryDevice;
        QPointer<MemoryDevice> watch(device);
        device->setDeleteOnClose(true);
        QVERIFY(device->property("deleteOnClose").toBool());
        QVERIFY(device->open(QStringLiteral("mem")).isSuccessful());
        QSignalSpy closed(device, &Device::closed);
        QVERIFY(device->close().isSuccessful());
        // QPointer turns null when the object is destroyed. The spy keeps its records after that,
        // so the count below shows that closed was sent before the deletion.
        QTRY_VERIFY(watch.isNull());
        QCOMPARE(closed.count(), 1);
    }

    void bufferSurvivesCloseAndReopen()
    {
        MemoryDevice device;
        QVERIFY(device.open(QStringLiteral("mem")).isSuccessful());
        device.feed("left over");
        QTRY_COMPARE(device.bytesInBuffer(), qint64(9));
        QVERIFY(device.close().isSuccessful());
        QSignalSpy closed(&device, &Device::closed);
        QVERIFY(closed.wait(1000));
        // Closing does not empty the receive buffer. Old bytes are read first after a reopen, so a
        // caller that wants to start fresh has to call flushBuffer().
        QCOMPARE(device.bytesInBuffer(), qint64(9));
        QVERIFY(device.open(QStringLiteral("mem")).isSuccessful());
        QCOMPARE(device.readAll(), QByteArray("left over"));
    }

    void scriptSurfaceIsOnTheMetaObject()
    {
        // Looks at Device itself and not at MemoryDevice, so that the names are there for any
        // subclass.
        const QMetaObject &meta = Device::staticMetaObject;
        for (const char *property : {"isOpen", "isClosing", "endPoint", "bytesInBuffer", "deleteOnClose"})
            QVERIFY2(meta.indexOfProperty(property) >= 0, property);
        // The lookup compares whole signatures in normalized form, without spaces. Methods with a
        // default argument are listed with and without it, so changing a parameter type or
        // dropping a default breaks an entry here.
        for (const char *method :
             {"open(QString)", "close()", "write(QString)", "readUntilTag(QString,bool)", "readUntilTag(QString)",
              "readUntilTag(QByteArray,bool)", "readUntilTag(QByteArray)", "readUntilTagOrAll(QByteArray,bool)",
              "readUntilTagOrAll(QByteArray)", "readStringWithPattern(QString)",
              "readStringCapturesWithPattern(QString)", "readAll()", "readWithLength(qint64)", "peekBuffer()",
              "peekBufferString()", "flushBuffer()"})
            QVERIFY2(meta.indexOfMethod(method) >= 0, method);
        // An index of -1 means not found: the byte form of write() is for C++ callers only, and by
        // name just the QString form can be reached.
        QCOMPARE(meta.indexOfMethod("write(QByteArray)"), -1);
    }
};

FERROW_TEST_MAIN(TestDevice)
#include "tst_device.moc"
