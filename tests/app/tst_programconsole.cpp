// What the program prints on its terminal from start to end: records in the console's own format
// and nothing else, in particular none of Qt's words about a platform that has no tray.

#include "tests/support/programrun.h"
#include "tests/support/testmain.h"

#include <QRegularExpression>

#include <csignal>

class TestProgramConsole : public QObject
{
    Q_OBJECT

private slots:
    void everyLineUntilTheEndIsARecord()
    {
        ProgramHome home;
        Program program(home, {});
        QVERIFY2(program.waitForOutput("FerrowApplication::finishStartup: start-up finished"),
                 program.output().constData());
        QVERIFY(program.endWith(SIGTERM));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        const QByteArray output = program.output();

        // The tests run on the offscreen platform, where Qt's tray icon has no tray to follow.
        QVERIFY2(!output.contains("systemTrayWindowChanged"), output.constData());

        // The last records come after the event loop, as the application's parts go.
        const int loopEnded = output.indexOf("FerrowApplication: event loop ended with 0");
        QVERIFY2(loopEnded >= 0, output.right(3000).constData());
        const QRegularExpression record(
            QStringLiteral("^\\[\\d\\d/\\d\\d/\\d\\d\\] \\[\\d\\d:\\d\\d:\\d\\d:\\d{3}\\] \\[[A-Z]+\\]: .*\r$"));
        const QByteArray tail = output.mid(output.lastIndexOf('\n', loopEnded) + 1);
        QVERIFY(tail.endsWith("\r\n"));
        for (const QByteArray &line : tail.left(tail.size() - 1).split('\n'))
            QVERIFY2(record.match(QString::fromLocal8Bit(line)).hasMatch(), line.constData());
    }
};

FERROW_TEST_MAIN(TestProgramConsole)
#include "tst_programconsole.moc"
