// The real program on a private X display with a tray host: its icon in the tray, the balloon of
// a connected handheld, and its windows opened through the tray menu as a person does, with the
// mouse and the keyboard (xdotool). Screenshots are kept in the test's working folder
// (screenshots/) and checked by region.

#include "tests/e2e/handheldprocess.h"
#include "tests/support/firstscanagent.h"
#include "tests/support/programrun.h"
#include "tests/support/screenpixels.h"
#include "tests/support/xsession.h"
#include "tests/transactions/wholetransactionscript.h"

#include <QtTest>

#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
#include <QTemporaryDir>

#include <functional>
#include <signal.h>

namespace {

struct XWindow
{
    qulonglong id = 0;
    QRect geometry;
    QString name;
};

bool blue(const QColor &c)
{
    return c.blue() > 150 && c.red() < 80 && c.green() < 130;
}
bool light(const QColor &c)
{
    return c.red() > 200 && c.green() > 200 && c.blue() > 170;
}
bool dark(const QColor &c)
{
    return c.red() < 90 && c.green() < 90 && c.blue() < 90;
}

using ScreenPixels::count;

QByteArray xdotool(const QStringList &arguments)
{
    return XSessionTest::session()->run(QStringLiteral("xdotool"), arguments);
}

// The mapped windows of a process, with their geometry on the screen and their names: one
// xdotool run for all of them, so that a look at the screen stays short on a loaded machine (a
// balloon is up for five seconds only).
QList<XWindow> visibleWindows(qint64 pid)
{
    QList<XWindow> windows;
    const QByteArray listed = xdotool({"search", "--onlyvisible", "--pid", QString::number(pid), "",
                                       "getwindowgeometry", "--shell", "%@", "getwindowname", "%@"});
    QHash<QByteArray, int> values;
    QList<QByteArray> names;
    for (const QByteArray &line : listed.split('\n')) {
        const int equals = line.indexOf('=');
        const QByteArray key = equals > 0 ? line.left(equals) : QByteArray();
        if (key == "WINDOW" || key == "X" || key == "Y" || key == "WIDTH" || key == "HEIGHT" || key == "SCREEN") {
            values.insert(key, line.mid(equals + 1).toInt());
            if (key == "SCREEN") {
                XWindow window;
                window.id = qulonglong(values.value("WINDOW"));
                window.geometry =
                    QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
                windows << window;
                values.clear();
            }
        } else if (windows.size() > names.size() || !line.isEmpty()) {
            names << line;
        }
    }
    for (int i = 0; i < windows.size() && i < names.size(); ++i)
        windows[i].name = QString::fromUtf8(names.at(i)).trimmed();
    return windows;
}

// The icon: a small square window of the program in the tray host at the bottom right.
XWindow trayIcon(qint64 pid)
{
    const QSize screen = QGuiApplication::primaryScreen()->size();
    for (const XWindow &window : visibleWindows(pid)) {
        const QRect g = window.geometry;
        if (g.width() > 8 && g.width() <= 64 && g.height() <= 64 && g.left() > screen.width() / 2
            && g.top() > screen.height() / 2)
            return window;
    }
    return XWindow();
}

QList<XWindow> named(qint64 pid, const QString &name)
{
    QList<XWindow> found;
    for (const XWindow &window : visibleWindows(pid)) {
        if (window.name == name)
            found << window;
    }
    return found;
}

QImage screenRect(const QRect &rect)
{
    return ScreenPixels::grab(rect);
}

void keep(const QImage &image, const QString &name)
{
    QDir().mkpath(QStringLiteral("screenshots"));
    image.save(QStringLiteral("screenshots/%1.png").arg(name));
}

// Polls until the condition holds; the limit is a quiet machine's, stretched by the suite's factor.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > TestTime::ms(timeoutMs))
            return false;
        QTest::qWait(100);
    }
    return true;
}

} // namespace

class TestTrayProgram : public QObject
{
    Q_OBJECT

    // Opens the tray menu with a left click on the icon and picks entries by their mnemonic keys.
    void choose(qint64 pid, const QStringList &keys)
    {
        XWindow icon;
        const int before = visibleWindows(pid).size();
        // A click that lands while the tray host re-embeds the icon, or while the program is not
        // scheduled on a loaded machine, can be lost: click again, on the icon where it is now,
        // as a person would when nothing opened.
        bool opened = false;
        for (int click = 0; click < 3 && !opened; ++click) {
            // The tray host may be re-embedding the icon at this moment: look until it is there.
            if (!waitFor(
                    [&]() {
                        icon = trayIcon(pid);
                        return icon.id != 0;
                    },
                    5000))
                break;
            const QPoint centre = icon.geometry.center();
            xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
            opened = waitFor([&]() { return visibleWindows(pid).size() > before; }, 5000);
        }
        QVERIFY2(opened, "the menu did not open");
        for (const QString &key : keys) {
            QTest::qWait(200);
            xdotool({"key", key});
        }
    }

    void closeWindow(qint64 pid, const XWindow &window)
    {
        xdotool({"windowfocus", "--sync", QString::number(window.id)});
        QTest::qWait(200);
        xdotool({"key", "Escape"});
        QVERIFY2(waitFor(
                     [&]() {
                         for (const XWindow &w : visibleWindows(pid)) {
                             if (w.id == window.id)
                                 return false;
                         }
                         return true;
                     },
                     5000),
                 qPrintable(window.name));
    }

private slots:
    void initTestCase() { FERROW_REQUIRE_XSESSION(); }

    void iconAndBalloonOfAConnectedHandheld()
    {
        TemporaryBundle bundle;
        QVERIFY(bundle.isValid());
        QVERIFY(bundle.writeScriptPackage(
            {{QStringLiteral("firstscanagent.js"), FirstScanAgent::script("TRAY0001", "Tavrin 5")}}));
        ProgramHome home;
        home.setDisplayEnvironment(XSessionTest::session()->environment());
        Program program(home, {}, QStringLiteral("en_US.UTF-8"), QString(), Program::WithTestSettings,
                        bundle.programPath());
        const qint64 pid = program.process().processId();
        QVERIFY2(waitFor([&]() { return trayIcon(pid).id != 0; }), program.output().constData());
        QVERIFY(program.waitForOutput(
            "FerrowTray: balloon: \"Velotide Express\" \"Your Tavrin 5 is connected and ready to sync.\""));

        // The balloon: a light box with dark text above the icon, its arrow pointing at it.
        const XWindow icon = trayIcon(pid);
        XWindow tip;
        QVERIFY2(waitFor(
                     [&]() {
                         for (const XWindow &w : visibleWindows(pid)) {
                             if (w.geometry.width() > 150 && w.geometry.width() < 640 && w.geometry.height() < 200
                                 && w.geometry.adjusted(-30, -30, 30, 30).contains(icon.geometry.center())
                                 && w.geometry.top() < icon.geometry.top() - 20)
                                 tip = w;
                         }
                         return tip.id != 0;
                     },
                     5000),
                 "no balloon beside the icon");
        QTest::qWait(300);
        const QImage balloon = screenRect(tip.geometry);
        keep(balloon, QStringLiteral("connected-balloon"));
        const int area = balloon.width() * balloon.height();
        QVERIFY(count(balloon, light) > area / 2);
        QVERIFY(count(balloon, dark) > 50);

        // The icon: blue, a handheld is connected.
        QVERIFY(waitFor(
            [&]() {
                return count(screenRect(trayIcon(pid).geometry), blue)
                    > icon.geometry.width() * icon.geometry.height() / 4;
            },
            5000));
        keep(screenRect(icon.geometry.adjusted(-40, -10, 10, 10)), QStringLiteral("blue-icon"));

        QVERIFY(program.endWith(SIGTERM));
        QCOMPARE(program.process().exitCode(), 0);
    }

    // The program's own script package finds the simulated handheld on TCP: the tray announces
    // it with the description the package reads, turns blue, and says when it has gone.
    void theSamplePackageAndASimulatedHandheld()
    {
        HandheldProcess handheld("round 1\nround 2\n", {});
        QVERIFY2(!handheld.endPoint().isEmpty(), handheld.output().constData());
        ProgramHome home;
        home.setDisplayEnvironment(XSessionTest::session()->environment());
        const QString sandbox = home.path() + QStringLiteral("/data/Morvane/Velotide Express/sim");
        QVERIFY(QDir().mkpath(sandbox));
        QFile endPoints(sandbox + QStringLiteral("/endpoints.txt"));
        QVERIFY(endPoints.open(QIODevice::WriteOnly));
        endPoints.write(handheld.endPoint().toLatin1() + "\n");
        endPoints.close();

        Program program(home, {});
        const qint64 pid = program.process().processId();
        QVERIFY2(waitFor([&]() { return trayIcon(pid).id != 0; }), program.output().constData());
        QVERIFY2(program.waitForOutput("is connected and ready to sync.", 30000),
                 program.output().right(3000).constData());
        const QByteArray output = program.output();
        const int at = output.indexOf("FerrowTray: balloon:");
        QVERIFY(at >= 0);
        const QByteArray balloonLine = output.mid(at, output.indexOf('\n', at) - at);
        QVERIFY2(balloonLine.contains("\"Your ") && !balloonLine.contains("Your  is"), balloonLine.constData());
        const XWindow icon = trayIcon(pid);
        QVERIFY(waitFor([&]() {
            return count(screenRect(icon.geometry), blue) > icon.geometry.width() * icon.geometry.height() / 4;
        }));
        keep(screenRect(icon.geometry.adjusted(-320, -100, 0, 0)), QStringLiteral("handheld-connected"));

        handheld.stop();
        QVERIFY2(program.waitForOutput("is no longer connected.", 60000), program.output().right(3000).constData());
        QVERIFY(waitFor([&]() { return count(screenRect(icon.geometry), blue) == 0; }, 5000));
        QVERIFY(program.endWith(SIGTERM));
        QCOMPARE(program.process().exitCode(), 0);
    }

    // A document runs as a local transaction whose controller wants a window: the window opens at
    // the bottom right, shows the success, and closes itself 20 s later.
    void aDocumentsTransactionGetsItsProgressWindow()
    {
        TemporaryBundle bundle;
        QVERIFY(bundle.isValid());
        const QByteArray script = "var webBase = ''; var downloadFolder = '';\n"
            + WholeTransactionScript::controllerScript()
            + "TransactionController.prototype.needsObserver = true;\n"
              "TransactionController.prototype.setNeedsObserver = function (flag) {};\n";
        QVERIFY(bundle.writeScriptPackage({{QStringLiteral("wholetransaction.js"), script}}));
        QTemporaryDir work;
        QFile document(work.filePath(QStringLiteral("course.kp2")));
        QVERIFY(document.open(QIODevice::WriteOnly));
        document.write("map pack");
        document.close();

        ProgramHome home;
        home.setDisplayEnvironment(XSessionTest::session()->environment());
        Program program(home, {QStringLiteral("course.kp2")}, QStringLiteral("en_US.UTF-8"), work.path(),
                        Program::AsTheDesktopStartsIt, bundle.programPath());
        const qint64 pid = program.process().processId();
        QVERIFY2(program.waitForOutput("WholeTransaction: finished 1"), program.output().constData());
        const QSize screen = QGuiApplication::primaryScreen()->size();
        XWindow window;
        QVERIFY2(waitFor(
                     [&]() {
                         for (const XWindow &w : visibleWindows(pid)) {
                             if (w.geometry.size() == QSize(310, 85))
                                 window = w;
                         }
                         return window.id != 0;
                     },
                     10000),
                 program.output().constData());
        // Bottom right: 50 pixels from the right edge, on the bottom edge (no menu bar at the top).
        QCOMPARE(window.geometry.right() + 1, screen.width() - 1 - 50);
        QCOMPARE(window.geometry.top(), screen.height() - 1 - 85);
        QTest::qWait(500);
        const QImage shown = screenRect(window.geometry);
        keep(shown, QStringLiteral("transaction-success"));
        QVERIFY(count(shown, [](const QColor &c) { return c.green() > 130 && c.red() < 90 && c.blue() < 110; }) > 100);
        QVERIFY(count(shown, [](const QColor &c) { return c.red() == 175 && c.green() == 175 && c.blue() == 175; })
                > 1000);

        QElapsedTimer open;
        open.start();
        QVERIFY(waitFor(
            [&]() {
                for (const XWindow &w : visibleWindows(pid)) {
                    if (w.id == window.id)
                        return false;
                }
                return true;
            },
            30000));
        QVERIFY2(open.elapsed() > 15000, qPrintable(QString::number(open.elapsed())));
        QVERIFY(program.endWith(SIGTERM));
        QCOMPARE(program.process().exitCode(), 0);
    }

    // Each window of the menu opens once, however often it is chosen, and closes.
    void trayMenuOpensEachWindowOnce_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("title");
        // "&Options" and "&Open Data Folder" share their letter: it moves to the first, Return
        // chooses it.
        QTest::newRow("options") << QStringList{"o", "Return"} << "Options";
        QTest::newRow("about") << QStringList{"a"} << "About Velotide Express";
        QTest::newRow("log") << QStringList{"d", "l"} << "Dialog";
    }
    void trayMenuOpensEachWindowOnce()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, title);
        ProgramHome home;
        home.setDisplayEnvironment(XSessionTest::session()->environment());
        Program program(home, {QStringLiteral("-s:inDiagnosticMode"), QStringLiteral("true")});
        const qint64 pid = program.process().processId();
        QVERIFY2(waitFor([&]() { return trayIcon(pid).id != 0; }), program.output().constData());
        QVERIFY(program.waitForOutput("start-up finished"));

        choose(pid, keys);
        QVERIFY2(waitFor([&]() { return named(pid, title).size() == 1; }, 10000), program.output().constData());
        const XWindow first = named(pid, title).first();
        keep(screenRect(first.geometry), QStringLiteral("window-") + QTest::currentDataTag());

        choose(pid, keys);
        QTest::qWait(1000);
        QCOMPARE(named(pid, title).size(), 1);
        QCOMPARE(named(pid, title).first().id, first.id);

        closeWindow(pid, first);
        QCOMPARE(named(pid, title).size(), 0);
        QVERIFY(program.endWith(SIGTERM));
    }

    void germanOptionsWindow()
    {
        ProgramHome home;
        home.setDisplayEnvironment(XSessionTest::session()->environment());
        Program program(home, {}, QStringLiteral("de_DE.UTF-8"));
        const qint64 pid = program.process().processId();
        QVERIFY2(waitFor([&]() { return trayIcon(pid).id != 0; }), program.output().constData());
        // "&Optionen" is the only entry with its letter: the key chooses it at once.
        choose(pid, {"o"});
        QVERIFY2(waitFor([&]() { return named(pid, QStringLiteral("Optionen")).size() == 1; }, 10000),
                 qPrintable(QStringLiteral("windows: ") + [&]() {
                     QStringList names;
                     for (const XWindow &w : visibleWindows(pid))
                         names << w.name;
                     return names.join(", ");
                 }()));
        QVERIFY(program.endWith(SIGTERM));
    }
};

FERROW_XSESSION_TEST_MAIN(TestTrayProgram)
#include "tst_trayprogram.moc"
