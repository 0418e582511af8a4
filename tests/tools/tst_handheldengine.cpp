// The simulated handheld's line protocol: questions, commands, and files taken and given in the
// file protocol of its link, stored as received, and a link cut mid-file on request.
#include "tests/support/testmain.h"
#include "tools/simulators/handheldengine.h"
#include "tools/simulators/rawfileengine.h"
#include "tools/simulators/xmodemengine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>

namespace {
// Byte i is (i * 7 + 3) & 0xff, so the bytes begin 3, 10, 17. Because 7 is odd, all 256 values
// come by before the sequence repeats, and a chunk that is lost, doubled or out of place shows up
// when the stored file is compared.
QByteArray pattern(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + 3) & 0xff);
    return bytes;
}

// Frames a file as the raw protocol sends it: a four-byte size, the bytes, then the marker. The
// size counts the file alone, so 5000 bytes start with 88 13 00 00. The tests use the result both
// as input for a LOAD and as the expected answer to a READ.
QByteArray rawStream(const QByteArray &file)
{
    QByteArray size(4, '\0');
    // The cast fixes the width at the four bytes reserved above, and the conversion fixes their
    // order whatever the host's own is.
    qToLittleEndian<qint32>(qint32(file.size()), size.data());
    return size + file + RawFileEngine::Marker;
}

// Plays an XMODEM exchange between the program's side and the handheld until neither has more
// to say; `first` is what the handheld said last.
void exchange(HandheldEngine &handheld, XModemEngine &program, QByteArray first, QByteArray *handheldSaid)
{
    QByteArray fromHandheld = first;
    // The turn limit ends an exchange in which both sides keep answering each other, so such a
    // failure shows in the checks afterwards instead of hanging the test.
    for (int turn = 0; turn < 10000 && !fromHandheld.isEmpty(); ++turn) {
        const QByteArray fromProgram = program.onReceived(fromHandheld);
        if (fromProgram.isEmpty())
            break;
        // Each reply is added to the record before the program sees it, so a "DONE" line sent
        // behind the last acknowledgement is kept even though the program has no answer to it. The
        // opening words in `first` are not recorded.
        fromHandheld = handheld.onReceived(fromProgram);
        *handheldSaid += fromHandheld;
    }
}
} // namespace

// No real link is involved: a test hands bytes to onReceived and compares what it returns. Each
// test function, and each data row, builds its own engine, so rounds, stored files and cuts do not
// carry over.
class TestHandheldEngine : public QObject
{
    Q_OBJECT

private slots:
    void linesAreAnswered_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("the ESN") << QByteArray("ESN?\r\n") << QByteArray("ESN H1\r\n");
        // The count of 2 comes from the two lines of rounds that the test function sets before it
        // sends the question.
        QTest::newRow("the status") << QByteArray("STATUS?\n")
                                    << QByteArray("STATUS H1 status=Ready battery=87 firmware=2.10 rounds=2\r\n");
        // Two lines arrive in one chunk. Both are answered, in order, and the second already sees
        // what the first did: rounds=0 instead of 2.
        QTest::newRow("clearing the rounds")
            << QByteArray("CLEAR ROUNDS\nSTATUS?\n")
            << QByteArray("OK\r\nSTATUS H1 status=Ready battery=87 firmware=2.10 rounds=0\r\n");
        QTest::newRow("a file it lacks") << QByteArray("READ course.kp2\n") << QByteArray("ERR NOFILE course.kp2\r\n");
        // A name that would lead out of the store folder is refused, and the error repeats the
        // whole line as it came.
        QTest::newRow("a path as a name") << QByteArray("LOAD ../x 3\n") << QByteArray("ERR LOAD ../x 3\r\n");
        QTest::newRow("a load without size") << QByteArray("LOAD x\n") << QByteArray("ERR LOAD x\r\n");
        QTest::newRow("anything else") << QByteArray("HELLO\n") << QByteArray("ERR HELLO\r\n");
    }

    void linesAreAnswered()
    {
        QFETCH(QByteArray, line);
        QFETCH(QByteArray, answer);
        HandheldEngine handheld(QStringLiteral("H1"));
        handheld.setRounds("r1\nr2\n");
        QCOMPARE(handheld.onReceived(line), answer);
    }

    void aRawFileIsStoredAsReceived()
    {
        QTemporaryDir store;
        HandheldEngine handheld(QStringLiteral("H1"));
        handheld.setStoreFolder(store.path());
        const QByteArray file = pattern(5000);
        QCOMPARE(handheld.onReceived("LOAD course.kp2 5000\r\n"), QByteArray("READY\r\n"));
        const QByteArray stream = rawStream(file);
        QByteArray said;
        // Chunks of 777 bytes do not line up with the parts of the stream. The first holds the
        // size and 773 file bytes; the one at offset 4662 holds the last 342 file bytes and then
        // the marker's beginning. The engine has to keep its place between calls.
        for (int at = 0; at < stream.size(); at += 777)
            said += handheld.onReceived(stream.mid(at, 777));
        QCOMPARE(said, QByteArray("DONE course.kp2 5000\r\n"));
        QCOMPARE(handheld.storedFile(QStringLiteral("course.kp2")), file);
        // The file is checked on disk as well as through storedFile. Neither copy may include the
        // size or the marker.
        QFile stored(store.filePath(QStringLiteral("course.kp2")));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), file);
        // And given back the same way.
        QCOMPARE(handheld.onReceived("READ course.kp2\n"), QByteArray("FILE 5000\r\n") + stream);
    }

    // Names travel percent-encoded as UTF-8; each arrives, is stored and is read back as named.
    void everyNameTheDataFolderTakesArrivesAsNamed_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("onTheLine");
        QTest::newRow("blanks") << QStringLiteral("my course  2.kp2") << QByteArray("my%20course%20%202.kp2");
        QTest::newRow("an accent") << QStringLiteral("parcours é.kp2") << QByteArray("parcours%20%C3%A9.kp2");
        QTest::newRow("quotes") << QStringLiteral("\"a\" 'b'.kp2") << QByteArray("%22a%22%20%27b%27.kp2");
        QTest::newRow("a hash") << QStringLiteral("#1.kp2") << QByteArray("%231.kp2");
        QTest::newRow("a leading dash") << QStringLiteral("-x.kp2") << QByteArray("-x.kp2");
        // The percent sign must be escaped itself, or the receiver would take it for the start of
        // an escape.
        QTest::newRow("a percent sign") << QStringLiteral("100%.kp2") << QByteArray("100%25.kp2");
        // 125 letters of two UTF-8 bytes each and the five bytes of "x.kp2" make 255 bytes. On the
        // line they become 125 * 6 + 5 = 755 characters, so a length limit has to be applied to
        // the decoded name.
        QTest::newRow("a 255-byte name in escapes")
            << QString(125, QChar(0x00e9)) + QStringLiteral("x.kp2") << QByteArray("%C3%A9").repeated(125) + "x.kp2";
    }

    void everyNameTheDataFolderTakesArrivesAsNamed()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, onTheLine);
        QCOMPARE(HandheldEngine::encodeName(name), onTheLine);
        QTemporaryDir store;
        HandheldEngine handheld(QStringLiteral("H1"));
        handheld.setStoreFolder(store.path());
        const QByteArray file = pattern(300);
        QCOMPARE(handheld.onReceived("LOAD " + onTheLine + " 300\n"), QByteArray("READY\r\n"));
        QCOMPARE(handheld.onReceived(rawStream(file)), "DONE " + onTheLine + " 300\r\n");
        QCOMPARE(handheld.storedFile(name), file);
        // Comparing the whole folder listing shows that the name was decoded exactly and that no
        // second file was left beside it.
        QCOMPARE(QDir(store.path()).entryList(QDir::Files), QStringList{name});
        QCOMPARE(handheld.onReceived("READ " + onTheLine + "\n"), QByteArray("FILE 300\r\n") + rawStream(file));
    }

    // XMODEM sends whole blocks, so 3000 bytes go out as three of 1024, 3072 in all, with 72 bytes
    // of padding. The size given in the LOAD line tells the handheld where the file ends. No store
    // folder is set, and storedFile answers all the same.
    void anXModemFileIsStoredWithoutItsPadding()
    {
        HandheldEngine handheld(QStringLiteral("H1"), HandheldEngine::XModem);
        const QByteArray file = pattern(3000);
        const QByteArray ready = handheld.onReceived("LOAD course.kp2 3000\n");
        QVERIFY(ready.startsWith("READY\r\n"));
        std::unique_ptr<XModemEngine> program(XModemEngine::sender(file, 1024));
        QByteArray said;
        // "READY\r\n" is seven bytes long. What follows it is the receiver's opening of the
        // transfer, which the sender waits for; without it the exchange would end before its first
        // turn.
        exchange(handheld, *program, ready.mid(7), &said);
        QVERIFY(program->succeeded());
        QVERIFY2(said.endsWith("DONE course.kp2 3000\r\n"), said.constData());
        QCOMPARE(handheld.storedFile(QStringLiteral("course.kp2")), file);
    }

    // On a serial line too a file read goes out as a raw stream right behind its "FILE" line,
    // and the handheld is back to lines afterwards.
    void roundsAreGivenAsARawStreamOnASerialLine()
    {
        HandheldEngine handheld(QStringLiteral("H1"), HandheldEngine::XModem);
        handheld.setRounds("round 1\nround 2\n");
        QCOMPARE(handheld.onReceived("READ rounds.dat\n"), QByteArray("FILE 16\r\n") + rawStream("round 1\nround 2\n"));
        QCOMPARE(handheld.onReceived("ESN?\n"), QByteArray("ESN H1\r\n"));
    }

    // Asked to, the handheld cuts the link part way into the next file and keeps none of it; the
    // load after that is whole.
    void aCutLoadKeepsNothingAndTheNextOneIsWhole()
    {
        QTemporaryDir store;
        HandheldEngine handheld(QStringLiteral("H1"));
        handheld.setStoreFolder(store.path());
        int cuts = 0;
        handheld.cutLink = [&cuts] { ++cuts; };
        // The cut is asked for before the load begins. With chunks of 512 bytes the limit of 1000
        // falls inside the second one. The loop goes on sending the rest, yet the link is cut just
        // once.
        handheld.cutNextLoadAfter(1000);
        const QByteArray stream = rawStream(pattern(4000));
        QCOMPARE(handheld.onReceived("LOAD course.kp2 4000\n"), QByteArray("READY\r\n"));
        for (int at = 0; at < stream.size(); at += 512)
            handheld.onReceived(stream.mid(at, 512));
        QCOMPARE(cuts, 1);
        QCOMPARE(handheld.cutsMade(), 1);
        QVERIFY(handheld.storedFile(QStringLiteral("course.kp2")).isEmpty());
        QVERIFY(!QFile::exists(store.filePath(QStringLiteral("course.kp2"))));
        // The cut link hears nothing more; a new connection is heard from the start.
        QCOMPARE(handheld.onReceived("ESN?\n"), QByteArray());
        handheld.linkReset();

        // The command and the complete stream come in a single chunk, so the engine must switch
        // from lines to file bytes in the middle of it. The request for a cut was used up by the
        // first load, and this one runs to its end.
        QCOMPARE(handheld.onReceived("LOAD course.kp2 4000\n" + stream),
                 QByteArray("READY\r\nDONE course.kp2 4000\r\n"));
        QCOMPARE(cuts, 1);
        QCOMPARE(handheld.storedFile(QStringLiteral("course.kp2")), pattern(4000));
    }
};

FERROW_TEST_MAIN(TestHandheldEngine)
#include "tst_handheldengine.moc"
