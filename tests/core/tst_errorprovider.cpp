/*
 * Checks the table that turns an error code into a message, and the helpers that build
 * StatusResult chains and log them. A code's text comes from Errors.xml, getError() fills its
 * numbered placeholders from the arguments, and Warning() or Critical() store the result together
 * with an optional inner result. The tests share the one ErrorProvider instance and depend on
 * their order: an unknown code stays in its list once asked for, and the last test deletes the
 * instance.
 */
#include "core/errorprovider.h"
#include "core/logstore.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QFile>
#include <QXmlStreamReader>

class TestErrorProvider : public QObject
{
    Q_OBJECT

private slots:
    void tableIsWellFormedAndDefinesEachCodeOnce()
    {
        QFile file(QStringLiteral(":/Errors.xml"));
        ErrorProvider::Instance(); // registers the resource
        QVERIFY(file.open(QIODevice::ReadOnly));
        QXmlStreamReader reader(&file);
        int entries = 0;
        // A set drops repeats while the counter does not: two entries for one code give entries 2
        // but one code, and the sizes below differ.
        QSet<QString> codes;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("Error")) {
                ++entries;
                codes.insert(reader.attributes().value(QLatin1String("code")).toString());
                QVERIFY(!reader.attributes().value(QLatin1String("message")).isEmpty());
            }
        }
        // The loop also ends on a parse error, because atEnd() is true then too; this check tells
        // a broken table from a finished one.
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        // A second entry for a code would silently replace the first one's message.
        QCOMPARE(codes.size(), entries);
        // This must run before unknownCodeIsEmptyAndListed(), whose lookup adds a code that the
        // table does not have.
        QCOMPARE(ErrorProvider::Instance()->errorCodes().size(), entries);
    }

    void everyCodeHasAMessage()
    {
        ErrorProvider *provider = ErrorProvider::Instance();
        const QStringList codes = provider->errorCodes();
        for (const QString &code : codes) {
            QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z]+_\\d{3}$")).match(code).hasMatch(), qPrintable(code));
            QVERIFY2(!provider->getError(code).isEmpty(), qPrintable(code));
        }
    }

    void substitution_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QVariantList>("args");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two arguments fill their places")
            << "CSV_006" << QVariantList{"HttpService", "download"}
            << "Service request was not handled for target HttpService and action download";
        QTest::newRow("missing arguments leave their placeholders")
            << "CSV_006" << QVariantList{"HttpService"}
            << "Service request was not handled for target HttpService and action %2";
        QTest::newRow("extra arguments are ignored")
            << "CCO_006" << QVariantList{"a", "b", "c"} << "Unable to parse end point: a";
        // The first argument contains %2 (in %2F) and %1. Filling one placeholder after another
        // would turn a%2Fb into aboomFb, so the template has to be scanned once and inserted text
        // left alone.
        QTest::newRow("an argument holding a placeholder is not rescanned")
            << "CGN_007" << QVariantList{"http://h/a%2Fb?x=%1", "boom"}
            << "Web request failed with error code http://h/a%2Fb?x=%1 and message 'boom'";
        // The text mentions %2 before %1, so the number picks the argument: value gets abc, the
        // second one, and url gets the first.
        QTest::newRow("placeholders may come out of order")
            << "HTTP_002" << QVariantList{"http://u", "abc"}
            << "The http body is gzip encoded, but the length of the decompressed body was not number. value: abc url: "
               "http://u";
        QTest::newRow("a missing file reads as a missing file")
            << "DTW_001" << QVariantList{"/tmp/course.bin"} << "File does not exist: /tmp/course.bin.";
        QTest::newRow("a file read that yields nothing")
            << "DTW_002" << QVariantList{} << "File read 0 bytes before file is at end.";
        QTest::newRow("a file that cannot be reset")
            << "DTW_003" << QVariantList{"/tmp/x"} << "File could not be reset: /tmp/x";
    }

    void substitution()
    {
        QFETCH(QString, code);
        QFETCH(QVariantList, args);
        QFETCH(QString, expected);
        QCOMPARE(ErrorProvider::Instance()->getError(code, args), expected);
    }

    void tenthPlaceholderIsNotTheFirst()
    {
        QVariantList args;
        for (int i = 1; i <= 10; ++i)
            args << QStringLiteral("a%1").arg(i);
        QCOMPARE(ErrorProvider::fillPlaceholders(QStringLiteral("%1|%10|%2"), args), QStringLiteral("a1|a10|a2"));
        // With one argument %10 has no value and stays as it is; read as %1 followed by a zero it
        // would become x0.
        QCOMPARE(ErrorProvider::fillPlaceholders(QStringLiteral("%1|%10"), QVariantList{"x"}), QStringLiteral("x|%10"));
        // A percent sign without a digit after it is plain text, including one at the very end.
        QCOMPARE(ErrorProvider::fillPlaceholders(QStringLiteral("100% done %"), QVariantList{"x"}),
                 QStringLiteral("100% done %"));
    }

    void unknownCodeIsEmptyAndListed()
    {
        ErrorProvider *provider = ErrorProvider::Instance();
        QVERIFY(!provider->errorCodes().contains(QStringLiteral("ZZZ_999")));
        // The lookup itself puts the unknown code in the list, which is why the checks before and
        // after it give opposite answers.
        QCOMPARE(provider->getError(QStringLiteral("ZZZ_999")), QString());
        QVERIFY(provider->errorCodes().contains(QStringLiteral("ZZZ_999")));
    }

    void warningBuildsAndLogsTheChain()
    {
        MessageCapture capture;
        const ErrorProviderHelper helper = ErrorProvider::Helper();
        const StatusResult single = helper.Warning(QStringLiteral("CCO_004"), QStringLiteral("TcpDevice::close"));
        QVERIFY(single.isFailure());
        QCOMPARE(single.flattenErrorCodes(), QStringList{"CCO_004"});
        QCOMPARE(single.errorString(), QStringLiteral("Failed to close device"));

        // The innermost call is evaluated first, so CCO_004 is already a finished result when
        // CTX_009 wraps it.
        const StatusResult cause = helper.Warning(QStringLiteral("CTX_009"), QStringLiteral("Inner"), {"t1", 30},
                                                  helper.Warning(QStringLiteral("CCO_004"), QStringLiteral("Deep")));
        // Drops the records of the warnings above, so the search below looks only at what
        // Critical() logs.
        capture.clear();
        const StatusResult outer =
            helper.Critical(QStringLiteral("CSV_006"), QStringLiteral("ServiceManager::request"), {"T", "a"}, cause);
        QCOMPARE(outer.flattenErrorCodes(), (QStringList{"CSV_006", "CTX_009", "CCO_004"}));
        const LogItem item = capture.find(QStringLiteral("ServiceManager::request: Service request"));
        QCOMPARE(item.type(), QtCriticalMsg);
        QCOMPARE(item.errorCodes(), QStringLiteral("CSV_006;CTX_009;CCO_004"));
        QVERIFY(item.toString().endsWith(QStringLiteral("and action a) CSV_006;CTX_009;CCO_004\r\n")));
    }

    void successWrapsAFailure()
    {
        const ErrorProviderHelper helper = ErrorProvider::Helper();
        // The success keeps the failure as its inner result, but its own error code stays empty.
        const StatusResult ok = helper.Success(helper.Warning(QStringLiteral("CCO_004"), QStringLiteral("X")));
        QVERIFY(ok.isSuccessful());
        QVERIFY(ok.hasInnerResult());
        QVERIFY(ok.errorCode().isEmpty());
    }

    void typedWarningWithObjectKeepsIt()
    {
        QObject controller;
        const TStatusResult<QObject *> r = ErrorProvider::Helper().TWarning<QObject *>(
            &controller, QStringLiteral("CTX_001"), QStringLiteral("T"), {"7"});
        QCOMPARE(r.value(), &controller);
        QCOMPARE(r.resultObject(), &controller);
        QCOMPARE(r.errorString(), QStringLiteral("TransactionController already exists for TransactionID: 7."));
    }

    // Runs last: the provider goes away at quit and later failures must still build results.
    void buildersWorkAfterTheProviderIsGone()
    {
        delete ErrorProvider::Instance();
        // Once deleted, the provider is not created again, so a result built now keeps its code
        // but has no message text.
        QCOMPARE(ErrorProvider::Instance(), nullptr);
        const StatusResult r = ErrorProvider::Helper().Warning(QStringLiteral("CCO_004"), QStringLiteral("Late"));
        QVERIFY(r.isFailure());
        QCOMPARE(r.errorCode(), QStringLiteral("CCO_004"));
        QVERIFY(r.errorString().isEmpty());
    }
};

FERROW_TEST_MAIN(TestErrorProvider)
#include "tst_errorprovider.moc"
