/*
 * Checks a read-only stream that serves a header, the content of another device and a footer as
 * one run of bytes. makeStream() supplies the usual 22-byte example and readPiece() reads from it
 * in chosen steps, while two small QBuffer subclasses imitate devices with short reads or without
 * random access. The tests follow the stream's life: a device is set, the stream is opened, read
 * or repositioned, then closed. Header, footer and size are settled by opening and can change
 * again only after closing.
 */
#include "core/errorprovider.h"
#include "core/wrappedfile.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

// A QIODevice that hands out at most `chunk` bytes per read, as pipes and sockets do.
class ShortReadBuffer : public QBuffer
{
public:
    // The data is set while the buffer is still closed, since QBuffer::setData() does nothing on
    // an open one.
    ShortReadBuffer(const QByteArray &data, qint64 chunk) : m_chunk(chunk) { setData(data); }

protected:
    // A request for 8 bytes with a chunk of 3 is passed on as a request for 3, so the reader has
    // to ask again for the rest.
    qint64 readData(char *data, qint64 maxSize) override { return QBuffer::readData(data, qMin(maxSize, m_chunk)); }

private:
    qint64 m_chunk;
};

// Stands in for a process or a socket: no size of its own.
class SequentialBuffer : public QBuffer
{
public:
    bool isSequential() const override { return true; }
};

class TestWrappedFile : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    QTemporaryDir m_dir;

    QString writeFile(const QString &name, const QByteArray &content)
    {
        // WriteOnly truncates, so a second call with the same name replaces the content;
        // theSizeIsFixedWhenTheStreamOpens relies on that. A failure ends the run through qFatal,
        // because QVERIFY contains a bare return and cannot be used in a function that returns a
        // value.
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            qFatal("cannot write test file");
        return path;
    }

    // Header "HEAD", a ten-byte file "0123456789" and footer "[qorend]": 22 bytes in all.
    WrappedFile *makeStream(QObject *parent)
    {
        auto *stream = new WrappedFile(parent);
        stream->setHeader("HEAD");
        stream->setFooter("[qorend]");
        // The size -1 asks the stream to find the size from the device itself. The QFile has no
        // parent, so the stream becomes its owner.
        const StatusResult result = stream->setDevice(new QFile(writeFile("ten", "0123456789")), -1);
        if (!result.isSuccessful())
            qFatal("setDevice failed");
        return stream;
    }

    static QByteArray readPiece(QIODevice *device, qint64 count)
    {
        // The buffer is cut down to the bytes really read. An error or end of stream shows up as
        // "<-1>", which keeps it apart from a read that returned nothing.
        QByteArray piece(int(count), '\0');
        const qint64 n = device->read(piece.data(), count);
        return n < 0 ? QByteArray("<-1>") : piece.left(int(n));
    }

private slots:
    void readsAcrossPiecesInFixedSteps()
    {
        QObject owner;
        WrappedFile *stream = makeStream(&owner);
        QCOMPARE(stream->size(), qint64(22));
        QVERIFY(stream->open(QIODevice::ReadOnly));
        QCOMPARE(readPiece(stream, 5), QByteArray("HEAD0"));
        QCOMPARE(readPiece(stream, 5), QByteArray("12345"));
        // The stream's offsets are 0 to 3 for the header, 4 to 13 for the digits and 14 to 21 for
        // the footer. This read covers 10 to 14, so it has to join the last four digits with the
        // first footer byte.
        QCOMPARE(readPiece(stream, 5), QByteArray("6789["));
        QCOMPARE(readPiece(stream, 5), QByteArray("qoren"));
        QCOMPARE(readPiece(stream, 5), QByteArray("d]"));
        QVERIFY(stream->atEnd());
        // Past the end the answer is -1, not 0.
        QCOMPARE(readPiece(stream, 5), QByteArray("<-1>"));
    }

    void oneLargeReadReturnsTheWholeStream()
    {
        QObject owner;
        WrappedFile *stream = makeStream(&owner);
        QVERIFY(stream->open(QIODevice::ReadOnly));
        QCOMPARE(readPiece(stream, 100), QByteArray("HEAD0123456789[qorend]"));
    }

    void shortReadsOfTheWrappedDeviceLoseNothing()
    {
        QObject owner;
        auto *stream = new WrappedFile(&owner);
        stream->setHeader("<");
        stream->setFooter(">");
        QVERIFY(stream->setDevice(new ShortReadBuffer("abcdefghij", 3), -1).isSuccessful());
        QVERIFY(stream->open(QIODevice::ReadOnly));
        QByteArray all;
        // The limit of 20 rounds keeps the test from hanging if the stream stops making progress;
        // twelve bytes need far fewer.
        for (int i = 0; i < 20 && !stream->atEnd(); ++i)
            all += readPiece(stream, 8);
        QCOMPARE(all, QByteArray("<abcdefghij>"));
    }

    void rewindingServesTheStreamAgain()
    {
        QObject owner;
        WrappedFile *stream = makeStream(&owner);
        QVERIFY(stream->open(QIODevice::ReadOnly));
        QCOMPARE(stream->readAll(), QByteArray("HEAD0123456789[qorend]"));
        QVERIFY(stream->reset());
        QCOMPARE(stream->readAll(), QByteArray("HEAD0123456789[qorend]"));
        // Offset 7 lies 3 bytes behind the four-byte header, so reading starts at digit 3. Offset
        // 16 below lies inside the footer, behind "[q", and offset 23 is beyond the 22 bytes and
        // is refused.
        QVERIFY(stream->seek(7));
        QCOMPARE(readPiece(stream, 5), QByteArray("34567"));
        QVERIFY(stream->seek(16));
        QCOMPARE(stream->readAll(), QByteArray("orend]"));
        QVERIFY(!stream->seek(23));
        stream->close();
        QVERIFY(stream->open(QIODevice::ReadOnly));
        QCOMPARE(readPiece(stream, 4), QByteArray("HEAD"));
    }

    void headerAndFooterAreFixedWhileOpen()
    {
        QObject owner;
        WrappedFile *stream = makeStream(&owner);
        QVERIFY(stream->open(QIODevice::ReadOnly));
        // Both setters are ignored while the stream is open. Otherwise a reader could get a header
        // that no longer fits the size and offsets it was given.
        stream->setHeader("XXXXXXXX");
        stream->setFooter("");
        QCOMPARE(stream->header(), QByteArray("HEAD"));
        QCOMPARE(stream->readAll(), QByteArray("HEAD0123456789[qorend]"));
        stream->close();
        stream->setHeader("H");
        QCOMPARE(stream->header(), QByteArray("H"));
    }

    void unsizedDevicesAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("a sequential device without a size") << "sequential";
        QTest::newRow("an empty file") << "empty";
        QTest::newRow("no device at all") << "none";
    }

    void unsizedDevicesAreRefused()
    {
        QFETCH(QString, kind);
        QObject owner;
        auto *stream = new WrappedFile(&owner);
        QIODevice *device = nullptr;
        // The kind "none" matches neither branch and leaves the pointer null. All three kinds must
        // end in the same error code.
        if (kind == "sequential")
            device = new SequentialBuffer;
        else if (kind == "empty") {
            device = new QFile(writeFile("empty", QByteArray()));
        }
        const StatusResult result = stream->setDevice(device, -1);
        QVERIFY(result.isFailure());
        QCOMPARE(result.errorCode(), QStringLiteral("CGN_015"));
        QCOMPARE(result.errorString(), QStringLiteral("Could not determine size of the data to be wrapped"));
    }

    void aSequentialDeviceWithAGivenSizeIsServed()
    {
        QObject owner;
        auto *stream = new WrappedFile(&owner);
        auto *device = new SequentialBuffer;
        device->setData("payload");
        // The caller states the 7 bytes of "payload", so the stream need not find out the size.
        // With one byte each for header and footer the total is 9.
        QVERIFY(stream->setDevice(device, 7).isSuccessful());
        QCOMPARE(device->parent(), stream);
        stream->setHeader("[");
        stream->setFooter("]");
        QCOMPARE(stream->size(), qint64(9));
        QVERIFY(stream->open(QIODevice::ReadOnly));
        QCOMPARE(stream->readAll(), QByteArray("[payload]"));
    }

    void withoutADeviceNothingOpensOrReads()
    {
        MessageCapture capture;
        WrappedFile stream;
        QVERIFY(!stream.open(QIODevice::ReadOnly));
        QCOMPARE(stream.errorString(), QStringLiteral("device is null"));
        QVERIFY(capture.contains(QStringLiteral("WrappedFile: device is null")));
    }

    void writingIsRefused()
    {
        MessageCapture capture;
        QObject owner;
        WrappedFile *stream = makeStream(&owner);
        QVERIFY(stream->open(QIODevice::ReadOnly));
        QCOMPARE(stream->write("x"), qint64(-1));
        stream->close();
        // The stream may refuse ReadWrite or open and then refuse the write; either is accepted.
        // The || makes sure write() is tried only after a successful open.
        QVERIFY(!stream->open(QIODevice::ReadWrite) || stream->write("x") == -1);
        QVERIFY(capture.contains(QStringLiteral("WrappedFile::writeData: not implemented")));
    }

    void aWrappedDeviceDestroyedElsewhereIsDropped()
    {
        MessageCapture capture;
        QObject owner;
        WrappedFile stream;
        auto *buffer = new QBuffer(&owner);
        buffer->setData("abc");
        QVERIFY(stream.setDevice(buffer, -1).isSuccessful());
        // This buffer already had a parent and keeps it. Only a device without a parent is
        // adopted, as aSequentialDeviceWithAGivenSizeIsServed shows.
        QCOMPARE(buffer->parent(), &owner);
        delete buffer;
        QCOMPARE(stream.wrappedDevice(), nullptr);
        QVERIFY(capture.contains(QStringLiteral("WrappedFile: device has been destroyed")));
        QVERIFY(!stream.open(QIODevice::ReadOnly));
    }

    // The size a reader was told when the stream opened is the size it gets, even when the file
    // changes underneath; closed, the stream tells the file's size again.
    void theSizeIsFixedWhenTheStreamOpens_data()
    {
        QTest::addColumn<QByteArray>("fileAfterOpening");
        QTest::addColumn<QByteArray>("served");
        QTest::newRow("a file that grows") << QByteArray("0123456789abcde") << QByteArray("HEAD0123456789[qorend]");
        // Only 5 of the 10 promised bytes can be read, so the stream ends there and the footer is
        // not sent. In the growing file the bytes beyond the tenth are left out instead, and the
        // footer follows as usual.
        QTest::newRow("a file that shrinks") << QByteArray("01234") << QByteArray("HEAD01234");
    }

    void theSizeIsFixedWhenTheStreamOpens()
    {
        QFETCH(QByteArray, fileAfterOpening);
        QFETCH(QByteArray, served);
        QObject owner;
        WrappedFile *stream = makeStream(&owner);
        QVERIFY(stream->open(QIODevice::ReadOnly));
        // The file is rewritten through a second handle while the stream still holds it open.
        writeFile("ten", fileAfterOpening);
        QCOMPARE(stream->size(), qint64(22));
        QCOMPARE(stream->wrappedFileSize(), qint64(10));
        QCOMPARE(stream->readAll(), served);
        stream->close();
        QCOMPARE(stream->wrappedFileSize(), qint64(fileAfterOpening.size()));
        // Header and footer make up the 12. The grown file of 15 bytes gives 27, the shrunken one
        // of 5 gives 17.
        QCOMPARE(stream->size(), qint64(12 + fileAfterOpening.size()));
    }

    void closingClosesTheWrappedFile()
    {
        QObject owner;
        WrappedFile *stream = makeStream(&owner);
        QVERIFY(stream->open(QIODevice::ReadOnly));
        // Opening the stream opened the wrapped device too, so closing the stream has to close it
        // again.
        QVERIFY(stream->wrappedDevice()->isOpen());
        stream->close();
        QVERIFY(!stream->wrappedDevice()->isOpen());
    }
};

FERROW_TEST_MAIN(TestWrappedFile)
#include "tst_wrappedfile.moc"
