/*
 * Tests the engine that loads device scripts: from a package, from a manifest folder and file by
 * file, with the log lines each way must produce. Packages are built in temporary folders with the
 * real writer, and results are read back from script globals and from captured messages. Further
 * tests cover how script exceptions are announced, how the debugger is attached and detached, and
 * what is destroyed together with the engine. Most tests detach the debugger first, and those that
 * need it attached create the engine directly.
 */
#include "scripting/scriptagent.h"
#include "scripting/scriptcppregistrar.h"
#include "scripting/scriptengine.h"
#include "scripting/scriptmanifest.h"
#include "scripting/scriptpackage.h"
#include "scripting/scriptpackageworker.h"
#include "scripting/scriptregistrar.h"
#include "scripting/scripttype.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QAction>
#include <QPointer>
#include <QScriptEngine>
#include <QScriptEngineDebugger>
#include <QTemporaryDir>

namespace {

// A host registrar that publishes one object and counts its registrations.
class CountingRegistrar : public ScriptCppRegistrar
{
    Q_OBJECT
public:
    using ScriptCppRegistrar::ScriptCppRegistrar;
    void handleRegistration() override
    {
        // Counts the calls, so a test can tell a repeated pre-load from a repeated registration.
        // The object publishes itself under one name and one alias, which must lead to the same
        // script object.
        ++registrations;
        registerSingletonInstance(this, QStringLiteral("host"), {QStringLiteral("hostAlias")});
    }
    int registrations = 0;
};

// Offers a bare signal that a script function can be connected to, so an exception can be raised
// outside any evaluate() call.
class Pinger : public QObject
{
    Q_OBJECT
signals:
    void ping();
};

// Creates missing parent folders, so callers may pass nested paths such as "src/lib/a.js". The
// QtTest macros return from the current function on failure, which is why this helper is void. A
// failure here marks the test as failed but does not end the calling function.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

using Scripts = QList<QPair<QString, QByteArray>>;

// Writes the scripts into a folder with their manifest and builds the package with the real
// writer; returns the package path.
QString makePackage(const QTemporaryDir &dir, const Scripts &scripts)
{
    // The manifest is built twice from the same loop, as XML for the source folder and as an
    // object for the writer, so both list the scripts in the same order.
    QByteArray xml = "<ScriptManifest>\n";
    ScriptPackage package;
    package.setManifest(new ScriptManifest());
    for (const auto &script : scripts) {
        writeFile(dir.filePath(QStringLiteral("src/") + script.first), script.second);
        xml += "  <ScriptFile fileName=\"" + script.first.toUtf8() + "\" version=\"1\"/>\n";
        package.manifest()->addFile(script.first, QStringLiteral("1"), QString());
    }
    writeFile(dir.filePath(QStringLiteral("src/ScriptManifest.xml")), xml + "</ScriptManifest>\n");
    const QString path = dir.filePath(QStringLiteral("ScriptManifest.xml.package"));
    // Clears a package left by an earlier call with the same folder, so a failed save cannot be
    // hidden by an old file.
    QFile::remove(path);
    // The writer reads the scripts from the source folder, so they have to be on disk before this
    // call. An empty path tells the caller that writing failed.
    if (!ScriptPackageWorker().saveToFile(path, dir.filePath(QStringLiteral("src")), &package))
        return QString();
    return path;
}

// Reads a global of the script world. A name no script has defined gives an invalid value, which
// the tests use to prove that a script did not run.
QScriptValue global(ScriptEngine &engine, const char *name)
{
    return engine.scriptEngine()->globalObject().property(QLatin1String(name));
}

// Returns the position of the first message holding the fragment, or -1 if there is none. Two
// positions can be compared to prove the order of log lines, and the same number is used as an
// index into capture.items().
int indexOf(const MessageCapture &capture, const QString &fragment, int from = 0)
{
    const QStringList messages = capture.messages();
    for (int i = from; i < messages.size(); ++i) {
        if (messages.at(i).contains(fragment))
            return i;
    }
    return -1;
}

} // namespace

class TestScriptEngine : public QObject
{
    Q_OBJECT

    // Tests keep the debugger detached: attached, an uncaught exception opens it and waits.
    ScriptEngine *newEngine(QObject *parent = nullptr)
    {
        // Without a parent the caller owns the engine, so the tests put it into a scoped pointer.
        auto *engine = new ScriptEngine(parent);
        engine->setScriptDebuggerAttached(false);
        return engine;
    }

private slots:
    void missingPackageStillRunsPreLoad()
    {
        QScopedPointer<ScriptEngine> engine(newEngine());
        auto *host = new CountingRegistrar(engine.data());
        // The registrar has to be in the list before loading starts, because the pre-load step is
        // what calls it.
        engine->registrars.append(host);

        MessageCapture capture;
        QVERIFY(!engine->loadPackage(QStringLiteral("/nonexistent/ScriptManifest.xml.package")));
        const int missing = indexOf(capture, QStringLiteral("ScriptEngine: package file does not exist:"));
        const int couldNot = indexOf(capture,
                                     QStringLiteral("ScriptEngine: no scripts were loaded from the script "
                                                    "package /nonexistent/ScriptManifest.xml.package: no device "
                                                    "logic is available until the package is replaced"));
        QVERIFY(missing >= 0);
        // The order matters to someone reading the log: first the cause, then what it means for
        // the program.
        QVERIFY(couldNot > missing);
        QCOMPARE(capture.items().at(missing).type(), QtCriticalMsg);
        QCOMPARE(capture.items().at(couldNot).type(), QtCriticalMsg);
        // The host objects are published even though no package was found, so scripts evaluated
        // later can still use them.
        QCOMPARE(host->registrations, 1);
        QVERIFY(global(*engine, "registrar").isQObject());
        QCOMPARE(global(*engine, "registrar").toQObject(), engine->scriptRegistrar());
        QCOMPARE(global(*engine, "host").toQObject(), host);
    }

    // Two technical lines from the reader and nothing that said the program now runs without
    // device logic.
    void aPackageThatCannotBeReadSaysNoScriptsWereLoaded_data()
    {
        QTest::addColumn<int>("keptBytes");
        // The number is the size the file is cut to. -1 stands for the full size less one byte,
        // which is not known until the package is written.
        QTest::newRow("an empty file") << 0;
        QTest::newRow("a package cut inside its first entry") << 40;
        QTest::newRow("a package cut before its last byte") << -1;
    }

    void aPackageThatCannotBeReadSaysNoScriptsWereLoaded()
    {
        QFETCH(int, keptBytes);
        QTemporaryDir dir;
        const QString path = makePackage(dir, {{"first.js", "var first = 1;\n"}, {"second.js", "var second = 2;\n"}});
        QVERIFY(!path.isEmpty());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(keptBytes >= 0 ? keptBytes : file.size() - 1));
        file.close();
        QScopedPointer<ScriptEngine> engine(newEngine());
        MessageCapture capture;
        engine->loadPackage(path);
        // The closing message must appear once, with the path filled in, however many lines the
        // reader itself has logged.
        QCOMPARE(capture.count(QStringLiteral("ScriptEngine: no scripts were loaded from the script package %1: no "
                                              "device logic is available until the package is replaced")
                                   .arg(path)),
                 1);
        QVERIFY(!capture.contains(QStringLiteral("ScriptEngine: loaded")));
    }

    void loadingGoesOnPastAThrowingScript()
    {
        QTemporaryDir dir;
        const QString path = makePackage(dir,
                                         {{"first.js", "var order = ['first'];\n"},
                                          {"second.js", "order.push('second');\n\nthrow new Error('broken');\n"},
                                          {"third.js", "order.push('third');\n"}});
        QVERIFY(!path.isEmpty());
        QScopedPointer<ScriptEngine> engine(newEngine());
        MessageCapture capture;
        QVERIFY(engine->loadPackage(path));
        QCOMPARE(global(*engine, "order").toVariant().toStringList(), (QStringList{"first", "second", "third"}));

        const int exception = indexOf(capture, QStringLiteral("ScriptEngine: Exception occurred during load:"));
        QVERIFY(exception >= 0);
        const LogItem item = capture.items().at(exception);
        QCOMPARE(item.type(), QtCriticalMsg);
        QVERIFY2(item.message().contains(QStringLiteral("\"second.js\" error:  3 \"Error: broken\"")),
                 qPrintable(item.message()));
        const int loaded = indexOf(capture, QStringLiteral("ScriptEngine: loaded \"second.js\" into scripting engine"));
        // The script that threw is still reported as loaded, after its exception. This is why
        // three such lines are counted below.
        QVERIFY(loaded > exception);
        QVERIFY(capture.contains(
            QStringLiteral("unhandled script error occurred in 'second.js'' on line 3 with message 'broken'")));
        QCOMPARE(capture.count(QStringLiteral("ScriptEngine: loaded")), 3);
    }

    void scriptIsEvaluatedUpToItsFirstNulByte()
    {
        QTemporaryDir dir;
        // The length is given because a QByteArray made from a bare pointer would end at the first
        // zero byte. It is 15 bytes, the zero, 14 bytes and the closing zero of the literal, 31 in
        // all.
        const QString path = makePackage(dir, {{"nul.js", QByteArray("var before = 1;\0var after = 2;", 31)}});
        QScopedPointer<ScriptEngine> engine(newEngine());
        QVERIFY(engine->loadPackage(path));
        QCOMPARE(global(*engine, "before").toInt32(), 1);
        QVERIFY(!global(*engine, "after").isValid());
    }

    void scriptTextIsLatin1()
    {
        QTemporaryDir dir;
        // The single byte 0xE9 is a complete character in Latin-1 and becomes U+00E9. Read as
        // UTF-8 it would be an unfinished sequence and give a different text.
        const QString path = makePackage(dir, {{"latin.js", "var text = '\xe9';"}});
        QScopedPointer<ScriptEngine> engine(newEngine());
        QVERIFY(engine->loadPackage(path));
        QCOMPARE(global(*engine, "text").toString(), QString(QChar(0xe9)));
    }

    void emptyPackageEvaluatesNothingAndSucceeds()
    {
        QTemporaryDir dir;
        // A package without scripts is still a readable package, so loading succeeds, unlike with
        // the cut files above.
        const QString path = makePackage(dir, {});
        QScopedPointer<ScriptEngine> engine(newEngine());
        MessageCapture capture;
        QVERIFY(engine->loadPackage(path));
        QVERIFY(!capture.contains(QStringLiteral("ScriptEngine: loaded")));
    }

    void secondLoadRunsPreLoadAgainButRegistersHostTypesOnce()
    {
        QTemporaryDir dir;
        const QString path = makePackage(
            dir, {{"types.js", "function Agent() {}\nregistrar.registerType('discoveryAgent', 'Agent');\n"}});
        QScopedPointer<ScriptEngine> engine(newEngine());
        auto *host = new CountingRegistrar(engine.data());
        engine->registrars.append(host);

        MessageCapture capture;
        QVERIFY(engine->loadPackage(path));
        QCOMPARE(capture.count(QStringLiteral("ScriptCppRegistrar::registerTypes: types are already registered")), 0);
        QVERIFY(engine->loadPackage(path));
        // The second load reaches the registrars again. The warning shows that the call was turned
        // away, and the count of 1 below that nothing was registered twice.
        QCOMPARE(capture.count(QStringLiteral("ScriptCppRegistrar::registerTypes: types are already registered")), 1);
        QCOMPARE(host->registrations, 1);
        // Strict equality proves that the name and its alias lead to one object, not to two
        // wrappers that look alike.
        QVERIFY(global(*engine, "host").strictlyEquals(global(*engine, "hostAlias")));
        // The scripts ran twice, so the type is there twice; the first one is found by name.
        QCOMPARE(engine->typesByInterface(QStringLiteral("discoveryAgent")).size(), 2);
        QCOMPARE(engine->typeByName(QStringLiteral("Agent")), engine->scriptTypes().first());
    }

    void loadingFromAManifestFolder()
    {
        QTemporaryDir dir;
        // The three entries cover a script in a subfolder, one that is not on disk and one behind
        // the missing one.
        writeFile(dir.filePath(QStringLiteral("ScriptManifest.xml")),
                  "<ScriptManifest><ScriptFile fileName=\"a.js\" subPath=\"/lib\"/>"
                  "<ScriptFile fileName=\"missing.js\"/><ScriptFile fileName=\"c.js\"/></ScriptManifest>");
        writeFile(dir.filePath(QStringLiteral("lib/a.js")), "var a = 'a';");
        writeFile(dir.filePath(QStringLiteral("c.js")), "var c = 'c';");

        QScopedPointer<ScriptEngine> engine(newEngine());
        MessageCapture capture;
        // The result is true although the second script is missing, so callers learn of the gap
        // from the log and not from the return value.
        QVERIFY(engine->load(dir.filePath(QStringLiteral("ScriptManifest.xml"))));
        QCOMPARE(global(*engine, "a").toString(), QStringLiteral("a"));
        QVERIFY2(!global(*engine, "c").isValid(), "loading stops at the first missing script");
        QVERIFY(capture.contains(QStringLiteral("ScriptEngine: could not load a script because it does not exist:")));
        QVERIFY(capture.contains(QStringLiteral("ScriptEngine: loaded \"%1\" into scripting engine")
                                     .arg(dir.filePath(QStringLiteral("lib/a.js")))));
        QVERIFY(engine->lastManifest());
        // The manifest keeps all three entries, including the missing script and the one that was
        // never reached.
        QCOMPARE(engine->lastManifest()->scripts().size(), 3);
    }

    void loadingFromAManifestStopsAtAThrowingScript()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("ScriptManifest.xml")),
                  "<ScriptManifest><ScriptFile fileName=\"a.js\"/><ScriptFile fileName=\"b.js\"/></ScriptManifest>");
        writeFile(dir.filePath(QStringLiteral("a.js")), "var a = 1;\nundefinedFunction();\n");
        writeFile(dir.filePath(QStringLiteral("b.js")), "var b = 1;");
        QScopedPointer<ScriptEngine> engine(newEngine());
        MessageCapture capture;
        // Here loading ends at the exception, yet still returns true. A package behaves
        // differently: its remaining scripts are evaluated after one has thrown.
        QVERIFY(engine->loadScripts(QFileInfo(dir.filePath(QStringLiteral("ScriptManifest.xml")))));
        QVERIFY(!global(*engine, "b").isValid());
        const LogItem item = capture.find(QStringLiteral("ScriptEngine: Exception occurred during load:"));
        // From a folder the script is named by its full path, where a package gives the bare file
        // name.
        QVERIFY(item.message().contains(dir.filePath(QStringLiteral("a.js"))));
        QVERIFY(item.message().contains(QStringLiteral("error:  2 ")));

        // A single file reports its own exception as false. The same engine then evaluates b.js
        // without trouble, so an earlier exception does not block later files.
        QVERIFY(!engine->loadFile(dir.filePath(QStringLiteral("a.js"))));
        QVERIFY(engine->loadFile(dir.filePath(QStringLiteral("b.js"))));
    }

    void manifestMissingOrEmpty()
    {
        QTemporaryDir dir;
        QScopedPointer<ScriptEngine> engine(newEngine());
        MessageCapture capture;
        QVERIFY(!engine->loadScripts(QFileInfo(dir.filePath(QStringLiteral("none.xml")))));
        QVERIFY(capture.contains(QStringLiteral("ScriptEngine: manifest file does not exist:")));

        writeFile(dir.filePath(QStringLiteral("empty.xml")), "<ScriptManifest/>");
        // A manifest that lists nothing counts as success with a warning, while one that does not
        // exist is a failure.
        QVERIFY(engine->loadScripts(QFileInfo(dir.filePath(QStringLiteral("empty.xml")))));
        const LogItem item = capture.find(QStringLiteral("ScriptEngine: no script files loaded from manifest:"));
        QCOMPARE(item.type(), QtWarningMsg);
        QVERIFY(item.message().contains(QStringLiteral("at path: \"%1/\"").arg(dir.path())));
    }

    void exceptionsAreAnnounced_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("line");
        // The number of "in function" lines expected in the log, one for each entry of the
        // exception's own stack.
        QTest::addColumn<int>("inFunctionLines");
        QTest::addColumn<bool>("usesBacktrace");

        QTest::newRow("a caught exception is logged as handled")
            << "function f() {\n  try { throw new TypeError('caught'); } catch (e) {}\n}\nf();"
            << "handled script error occurred in 'ex.js'' on line 2 with message 'caught'" << 0 << true;
        QTest::newRow("an exception with a stack of three gives three function lines")
            << "throw { fileName: 'x.js', lineNumber: 7, message: 'own', stack: ["
               "{ functionName: 'a', fileName: 'x.js', lineNumber: 1 },"
               "{ functionName: 'b', fileName: 'y.js', lineNumber: 2 },"
               "{ functionName: 'c', fileName: 'z.js', lineNumber: 3 }] };"
            << "unhandled script error occurred in 'x.js'' on line 7 with message 'own'" << 3 << false;
        QTest::newRow("an empty stack falls back to the backtrace")
            << "throw { message: 'bare', stack: [] };"
            << "unhandled script error occurred in 'ex.js'' on line 1 with message 'bare'" << 0 << true;
        // File, line and message are all empty for a thrown text, which explains the two blanks
        // after "on line".
        QTest::newRow("a thrown text has no properties")
            << "throw 'text';"
            << "unhandled script error occurred in ''' on line  with message ''" << 0 << true;
    }

    void exceptionsAreAnnounced()
    {
        QFETCH(QString, script);
        QFETCH(QString, line);
        QFETCH(int, inFunctionLines);
        QFETCH(bool, usesBacktrace);
        QScopedPointer<ScriptEngine> engine(newEngine());
        MessageCapture capture;
        // The script goes straight to the script engine, without a load, so the announcement
        // cannot depend on the loading code.
        engine->scriptEngine()->evaluate(script, QStringLiteral("ex.js"));
        const int announced = indexOf(capture, line);
        QVERIFY2(announced >= 0, qPrintable(capture.messages().join(QLatin1Char('\n'))));
        QCOMPARE(capture.items().at(announced).type(), QtWarningMsg);
        QCOMPARE(capture.count(QStringLiteral("in function '")), inFunctionLines);
        QCOMPARE(capture.contains(QStringLiteral("no stack was available, using current back trace:")), usesBacktrace);
        if (inFunctionLines == 3)
            QVERIFY(capture.contains(QStringLiteral("in function 'b' in 'y.js' on line 2")));
    }

    void anExceptionWhoseGettersThrowIsAnnouncedOnce_data()
    {
        // Announcing an exception reads its properties, and these getters throw while that
        // happens. If each inner exception were announced in turn, the second row would never come
        // to an end, because it throws the same object again.
        QTest::addColumn<QString>("getter");
        QTest::newRow("a getter that throws another error") << "function () { throw new Error('inner'); }";
        QTest::newRow("a getter that throws the exception itself") << "function () { throw e; }";
    }

    void anExceptionWhoseGettersThrowIsAnnouncedOnce()
    {
        QFETCH(QString, getter);
        QScopedPointer<ScriptEngine> engine(newEngine());
        MessageCapture capture;
        engine->scriptEngine()->evaluate(QStringLiteral("var e = {};\n"
                                                        "Object.defineProperty(e, 'message', { get: %1 });\n"
                                                        "Object.defineProperty(e, 'stack', { get: %1 });\n"
                                                        "throw e;")
                                             .arg(getter),
                                         QStringLiteral("getter.js"));
        QVERIFY(engine->scriptEngine()->hasUncaughtException());
        QCOMPARE(capture.count(QStringLiteral("error occurred in")), 1);
        // The expected text stops after the line number, because the message cannot be read from
        // this exception.
        QVERIFY(capture.contains(QStringLiteral("unhandled script error occurred in 'getter.js'' on line 4")));
    }

    void exceptionInAScriptSignalHandlerIsAnnounced()
    {
        QScopedPointer<ScriptEngine> engine(newEngine());
        Pinger pinger;
        engine->scriptEngine()->globalObject().setProperty(QStringLiteral("pinger"),
                                                           engine->scriptEngine()->newQObject(&pinger));
        engine->scriptEngine()->evaluate(
            QStringLiteral("pinger.ping.connect(function () { throw new Error('from signal'); });"),
            QStringLiteral("signal.js"));
        // Connecting alone raises nothing. The capture starts after it, so what it holds comes
        // from the emit.
        QVERIFY(!engine->scriptEngine()->hasUncaughtException());
        MessageCapture capture;
        // The handler runs inside this emit. No evaluate() call is active that could hand the
        // exception back, so the log is where it has to show up.
        emit pinger.ping();
        QVERIFY2(capture.contains(QStringLiteral("signal to script error occurred in 'signal.js'' on line 1 with "
                                                 "message 'from signal'")),
                 qPrintable(capture.messages().join(QLatin1Char('\n'))));
    }

    void debuggerAttachesAndDetaches()
    {
        // Made without newEngine(), which would detach the debugger and hide the state an engine
        // starts in.
        QScopedPointer<ScriptEngine> engine(new ScriptEngine());
        QVERIFY2(engine->isScriptDebuggerAttached(), "the engine starts with the debugger attached");
        QVERIFY(engine->scriptDebugger());
        QVERIFY(engine->agent()->proxyTarget());
        // The script engine keeps the same agent throughout. Attaching and detaching changes just
        // the target behind it, as the checks below show.
        QCOMPARE(engine->scriptEngine()->agent(), engine->agent());

        MessageCapture capture;
        engine->setScriptDebuggerAttached(true);
        // Asking for the state it already has is silent, whereas calling attachScriptDebugger()
        // directly in that state gives a warning.
        QCOMPARE(capture.items().size(), 0);
        engine->attachScriptDebugger();
        QVERIFY(capture.contains(
            QStringLiteral("ScriptEngine::attachScriptDebugger: script debugger is already attached.")));

        QPointer<QScriptEngineDebugger> first = engine->scriptDebugger();
        engine->setScriptDebuggerAttached(false);
        QVERIFY(!engine->isScriptDebuggerAttached());
        QVERIFY(!engine->agent()->proxyTarget());
        QCOMPARE(engine->scriptEngine()->agent(), engine->agent());
        // The detached debugger is not deleted on the spot but in a later turn of the event loop,
        // which this wait keeps running.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 10000);
        engine->detatchScriptDebugger();
        QVERIFY(
            capture.contains(QStringLiteral("ScriptEngine::detatchScriptDebugger: script debugger is not attached.")));

        // The debugger's own globals went with it: calling them reaches nothing freed.
        QScriptValue result = engine->scriptEngine()->evaluate(QStringLiteral("print('after detach'); 1"));
        QVERIFY2(!engine->scriptEngine()->hasUncaughtException(), qPrintable(result.toString()));

        // Attached again, it still sees what the engine does, behind the logging agent.
        engine->setScriptDebuggerAttached(true);
        QVERIFY(engine->isScriptDebuggerAttached());
        QVERIFY(engine->agent()->proxyTarget());
        QCOMPARE(engine->scriptEngine()->agent(), engine->agent());
        engine->setScriptDebuggerAttached(false);
    }

    // What the scripts print reaches the log whether or not the debugger is attached (it is in
    // diagnostic mode), once a line, and after a detach the engine's own print is back.
    void printedLinesReachTheLogWithTheDebuggerAttachedOrNot()
    {
        QScopedPointer<ScriptEngine> engine(new ScriptEngine());
        QVERIFY(engine->isScriptDebuggerAttached());
        MessageCapture capture;
        // The arguments are joined with blanks, giving "Velotide: attached 1 true". A count of 1
        // shows that the line is not logged a second time by way of the debugger.
        QScriptValue result = engine->scriptEngine()->evaluate(QStringLiteral("print('Velotide: attached', 1, true)"));
        QVERIFY2(!engine->scriptEngine()->hasUncaughtException(), qPrintable(result.toString()));
        QCOMPARE(capture.count(QStringLiteral("Velotide: attached 1 true")), 1);

        engine->setScriptDebuggerAttached(false);
        engine->scriptEngine()->evaluate(QStringLiteral("print('Velotide: detached')"));
        QCOMPARE(capture.count(QStringLiteral("Velotide: detached")), 1);

        // A second attach must not leave an extra print hook behind, as the line would then appear
        // twice.
        engine->setScriptDebuggerAttached(true);
        engine->scriptEngine()->evaluate(QStringLiteral("print('Velotide: attached again')"));
        QCOMPARE(capture.count(QStringLiteral("Velotide: attached again")), 1);
        engine->setScriptDebuggerAttached(false);
    }

    void attachedDebuggerStopsAtAnUncaughtException()
    {
        QScopedPointer<ScriptEngine> engine(new ScriptEngine());
        QScriptEngineDebugger *debugger = engine->scriptDebugger();
        QVERIFY(debugger);
        int suspensions = 0;
        // The debugger holds the evaluation until it is told to continue, so without this handler
        // evaluate() would not return and the test would hang.
        connect(debugger, &QScriptEngineDebugger::evaluationSuspended, this, [&] {
            ++suspensions;
            debugger->action(QScriptEngineDebugger::ContinueAction)->trigger();
        });
        MessageCapture capture;
        engine->scriptEngine()->evaluate(QStringLiteral("var x = 1;\nthrow new Error('stop here');"),
                                         QStringLiteral("debugged.js"));
        // The number of stops for one exception is left open; at least one is required.
        QVERIFY(suspensions >= 1);
        QVERIFY(capture.contains(QStringLiteral("unhandled script error occurred in 'debugged.js'' on line 2")));
        engine->setScriptDebuggerAttached(false);
    }

    void destructionTearsDownAtOnce_data()
    {
        QTest::addColumn<bool>("attached");
        QTest::newRow("with the debugger attached") << true;
        QTest::newRow("with the debugger detached") << false;
    }

    void destructionTearsDownAtOnce()
    {
        QFETCH(bool, attached);
        // A raw pointer, because the moment of destruction is what is being tested. The QPointers
        // below watch what belonged to the engine.
        auto *engine = new ScriptEngine();
        engine->setScriptDebuggerAttached(attached);
        QPointer<QScriptEngine> scriptEngine = engine->scriptEngine();
        QPointer<QScriptEngineDebugger> debugger = engine->scriptDebugger();
        QPointer<ScriptRegistrar> registrar = engine->scriptRegistrar();
        // The pre-load step publishes the global "registrar", which the next script calls. Without
        // it the script would throw and no type would exist.
        engine->preLoad();
        engine->scriptEngine()->evaluate(QStringLiteral("function T() {}\nregistrar.registerType('i', 'T');"));
        QVERIFY(!engine->scriptEngine()->hasUncaughtException());
        QCOMPARE(engine->scriptTypes().size(), 1);
        delete engine;
        // Nothing is left for a later turn of the event loop to run on.
        QVERIFY(scriptEngine.isNull());
        QVERIFY(debugger.isNull());
        QVERIFY(registrar.isNull());
        // Gives leftover work its chance to run now, inside the test. Deferred deletions are sent
        // explicitly, because processEvents() does not carry them out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    void debuggerDetachedJustBeforeDestructionIsDeletedWithTheEngine()
    {
        auto *engine = new ScriptEngine();
        // The pointer is taken before the detach, so it follows the debugger through the time in
        // which its deletion is pending.
        QPointer<QScriptEngineDebugger> debugger = engine->scriptDebugger();
        engine->setScriptDebuggerAttached(false);
        // No event loop has run since the detach, so the debugger is still alive here and the
        // engine's destructor has to delete it.
        QVERIFY(!debugger.isNull());
        delete engine;
        QVERIFY(debugger.isNull());
        // Qt drops the posted events of a deleted object, so the pending deletion must not reach
        // the debugger a second time.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

FERROW_TEST_MAIN(TestScriptEngine)
#include "tst_scriptengine.moc"
