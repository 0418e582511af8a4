/*
 * Checks which texts DesktopUrlHandler::urlToOpen turns into a URL to open and which it refuses by
 * returning an invalid QUrl. A table feeds it raw bytes, where both the scheme and the UTF-8
 * encoding decide. A separate test feeds it already decoded strings, in which lost bytes show up
 * as U+FFFD.
 */
#include "platform/desktopurlhandler.h"
#include "tests/support/testmain.h"

class TestDesktopUrlHandler : public QObject
{
    Q_OBJECT

private slots:
    void urlToOpen_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("opened"); // empty when refused
        QTest::newRow("a transaction URL is opened")
            << QByteArray("wexl://transaction/8812/start") << "wexl://transaction/8812/start";
        QTest::newRow("a file URL of the own scheme is opened")
            << QByteArray("wexl://file//home/u/my course.kp2") << "wexl://file//home/u/my course.kp2";
        QTest::newRow("a URL with a query is opened whole")
            << QByteArray("wexl://settings/logToConsole/false?x=1&y=2") << "wexl://settings/logToConsole/false?x=1&y=2";
        QTest::newRow("non-ASCII UTF-8 is opened")
            << QByteArray("wexl://file//home/j\xc3\xb6rg/a.kp2") << QStringLiteral("wexl://file//home/j\u00f6rg/a.kp2");
        QTest::newRow("another scheme is refused") << QByteArray("https://example.org/") << "";
        QTest::newRow("a local file URL is refused") << QByteArray("file:///etc/passwd") << "";
        // The expected text is in lower case because QUrl normalises the scheme while parsing.
        QTest::newRow("the scheme in capitals is ours")
            << QByteArray("WEXL://transaction/1/start") << "wexl://transaction/1/start";
        QTest::newRow("a scheme that only begins like ours is refused") << QByteArray("wexlx://a") << "";
        QTest::newRow("bytes that are not UTF-8 are refused") << QByteArray("wexl://file//tmp/\xff\xfe.kp2") << "";
        // 0xC3 opens a two-byte sequence, and the text ends before its second byte.
        QTest::newRow("a cut UTF-8 sequence is refused") << QByteArray("wexl://file//tmp/\xc3") << "";
        QTest::newRow("an empty text is refused") << QByteArray() << "";
    }

    void urlToOpen()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, opened);
        const QUrl url = DesktopUrlHandler::urlToOpen(text);
        // The refused rows carry no expected URL, so validity is all there is to check.
        if (opened.isEmpty()) {
            QVERIFY(!url.isValid());
        } else {
            QVERIFY(url.isValid());
            QCOMPARE(url.scheme(), QStringLiteral("wexl"));
            QCOMPARE(url, QUrl(opened));
        }
    }

    void textThatLostBytesInDecodingIsRefused()
    {
        // What the command line gives for bytes that were not UTF-8.
        QVERIFY(!DesktopUrlHandler::urlToOpen(QStringLiteral("wexl://file//tmp/\ufffd.kp2")).isValid());
        // The same overload must still accept an intact string, or refusing everything would pass.
        QVERIFY(DesktopUrlHandler::urlToOpen(QStringLiteral("wexl://transaction/1/start")).isValid());
    }
};

FERROW_TEST_MAIN(TestDesktopUrlHandler)
#include "tst_desktopurlhandler.moc"
