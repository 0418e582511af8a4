#pragma once

// A private X display for tests that look at real windows: Xvfb on a display number it picks
// itself (-displayfd), with a tray host (trayer) docked at the bottom right, as a desktop has
// one. Both are ended by PID when the session goes, and die with the test process if it crashes
// (they are started with a parent-death signal).
//
// Programs run on the display through environment(): DISPLAY set, QT_QPA_PLATFORM=xcb, and no
// D-Bus session address, so Qt's tray icon embeds into trayer (XEmbed) rather than looking for a
// StatusNotifier host on a bus. No window needs OpenGL, so Qt's GLX integration stays unloaded:
// Mesa's software driver keeps a one-time allocation the leak checker would report.
//
// A test whose own windows go on the display uses FERROW_XSESSION_TEST_MAIN and calls
// FERROW_REQUIRE_XSESSION() in initTestCase: it skips only when the X programs are not installed
// (scripts/install-deps.sh installs them) and fails when they are there but will not start.

#include "tests/support/testmain.h"

#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QStringList>

#include <sys/types.h>

class XSession
{
public:
    // Time for Xvfb to name its display and for trayer to put up its panel; tests may shorten it.
    static constexpr int DefaultStartTimeoutMs = 15000;

    XSession();
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    // The programs a session needs that are not on PATH (Xvfb, trayer, xdotool).
    static QStringList missingPrograms();

    // Starts the X server, then (when asked) the tray host and waits for its panel.
    bool start(bool withTrayHost = true, const QSize &screenSize = QSize(1280, 1024));
    // Starts or ends the tray host alone, for a program that starts before the tray does.
    bool startTrayHost();
    void stopTrayHost();
    // Ends the tray host and then the X server; each by its own PID.
    void stop();

    bool isRunning() const { return m_serverPid > 0; }
    bool trayHostRunning() const { return m_trayHostPid > 0; }
    QString display() const { return m_display; }
    pid_t serverPid() const { return m_serverPid; }
    pid_t trayHostPid() const { return m_trayHostPid; }
    QString errorString() const { return m_error; }
    int startTimeoutMs() const { return m_startTimeoutMs; }
    void setStartTimeoutMs(int milliseconds) { m_startTimeoutMs = milliseconds; }

    // The environment for a program on this display (see above).
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
    // The same, for this process; before its QApplication exists.
    void applyToThisProcess() const;

    // Runs a helper program (xdotool, xwininfo) on the display and returns its standard output;
    // a null array when it fails or outlasts the timeout.
    QByteArray run(const QString &program, const QStringList &arguments, int timeoutMs = 10000) const;

private:
    pid_t spawn(const QStringList &command, int keepFd = -1);
    static void end(pid_t &pid);

    pid_t m_serverPid = -1;
    pid_t m_trayHostPid = -1;
    QString m_display;
    QString m_error;
    int m_startTimeoutMs = DefaultStartTimeoutMs;
};

namespace XSessionTest {
// Starts the session for this test process before its QApplication exists; the session ends
// when the process exits. Without the X programs the test keeps the offscreen platform.
void prepare();
XSession *session();
// Why the session is not there: the missing programs, or the start failure; empty when running.
QString missingPrograms();
QString startError();
}

#define FERROW_XSESSION_TEST_MAIN(TestObject) FERROW_TEST_MAIN_PREPARED(TestObject, XSessionTest::prepare())

#define FERROW_REQUIRE_XSESSION()                                                                                      \
    do {                                                                                                               \
        if (!XSessionTest::missingPrograms().isEmpty())                                                                \
            QSKIP(qPrintable(QStringLiteral("not installed: ") + XSessionTest::missingPrograms()));                    \
        QVERIFY2(XSessionTest::session() && XSessionTest::session()->isRunning(),                                      \
                 qPrintable(XSessionTest::startError()));                                                              \
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));                                              \
    } while (false)
