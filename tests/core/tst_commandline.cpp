/*
 * Follows program arguments from their raw form to their effect. CommandLine reads a list of
 * tokens into names and values, notes the words that fit nowhere, and turns what a running
 * instance may receive into "key=value" texts. InstanceMessage takes such a text apart again, and
 * InstanceMessageHandler acts on it: it emits a signal for a url or a file and stages a setting in
 * FerrowSettings. The tests check these steps alone and, for forwarding, as a round trip. Stored
 * settings and the current command line are shared state, which init() resets before a test runs.
 */
#include "core/commandline.h"
#include "core/ferrowsettings.h"
#include "core/instancemessage.h"
#include "core/instancemessagehandler.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>

using Named = QHash<QString, QString>;
Q_DECLARE_METATYPE(Named)

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // settings or a command line left by an earlier one. The sync writes the clearing out at once,
    // before another settings object reads the store.
    void init()
    {
        QSettings store(QStringLiteral("Morvane"), QStringLiteral("Ferrow"));
        store.clear();
        store.sync();
        CommandLine::setCurrent(CommandLine());
    }

    // A token that begins with a dash opens a name, and the tokens up to the next name form its
    // value, joined by one blank: -file, /home/u/My, Course.kp2 gives file = "/home/u/My
    // Course.kp2". A dash further inside a token opens nothing. A name with no value, or with an
    // empty one, reads as "true". Of the words before the first name, the first becomes the url or
    // the file, depending on whether it looks like a url.
    void grammar_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Named>("named");
        QTest::newRow("no arguments give no names") << QStringList() << Named();
        QTest::newRow("a lone document in capitals is the file")
            << QStringList{"/home/u/COURSE.KP2"} << Named{{"file", "/home/u/COURSE.KP2"}};
        QTest::newRow("a lone document with blanks stays whole")
            << QStringList{"/home/u/My Courses/Pine Hill.kp2"} << Named{{"file", "/home/u/My Courses/Pine Hill.kp2"}};
        QTest::newRow("a lone document with a dash in its name stays whole")
            << QStringList{"/home/u/my-course.kp2"} << Named{{"file", "/home/u/my-course.kp2"}};
        QTest::newRow("a lone own-scheme url is the url") << QStringList{"wexl://transaction/5f2c-77a1/start"}
                                                          << Named{{"url", "wexl://transaction/5f2c-77a1/start"}};
        QTest::newRow("a lone own-scheme url in capitals is the url")
            << QStringList{"WEXL://transaction/1/start"} << Named{{"url", "WEXL://transaction/1/start"}};
        QTest::newRow("a lone url of another scheme is the url, for the opener to refuse")
            << QStringList{"https://example.test/x"} << Named{{"url", "https://example.test/x"}};
        QTest::newRow("a lone file of another kind is the file, for the opener to refuse")
            << QStringList{"/home/u/notes.txt"} << Named{{"file", "/home/u/notes.txt"}};
        QTest::newRow("a url given by name keeps its dashes")
            << QStringList{"-url", "wexl://settings/log-to-console/true"}
            << Named{{"url", "wexl://settings/log-to-console/true"}};
        QTest::newRow("a file given by name keeps the dash inside a word")
            << QStringList{"-file", "/home/u/my-course.kp2"} << Named{{"file", "/home/u/my-course.kp2"}};
        QTest::newRow("a name with nothing after it is true") << QStringList{"-debug"} << Named{{"debug", "true"}};
        QTest::newRow("a value of several tokens is joined by blanks")
            << QStringList{"-file", "/home/u/My", "Course.kp2", "-s:logToConsole", "false"}
            << Named{{"file", "/home/u/My Course.kp2"}, {"s:logToConsole", "false"}};
        QTest::newRow("a later duplicate wins")
            << QStringList{"-s:logToConsole", "false", "-s:logToConsole", "true"} << Named{{"s:logToConsole", "true"}};
        QTest::newRow("both setting prefixes")
            << QStringList{"-setting:inDiagnosticMode", "-s:serialWorkDelay", "40"}
            << Named{{"setting:inDiagnosticMode", "true"}, {"s:serialWorkDelay", "40"}};
        QTest::newRow("a word before the first name is the file")
            << QStringList{"stray", "-x", "1"} << Named{{"file", "stray"}, {"x", "1"}};
        QTest::newRow("of two documents the first is the file")
            << QStringList{"/a.kp2", "/b.kp2"} << Named{{"file", "/a.kp2"}};
        QTest::newRow("a document before settings is the file")
            << QStringList{"/a.kp2", "-s:logToConsole", "false"}
            << Named{{"file", "/a.kp2"}, {"s:logToConsole", "false"}};
        QTest::newRow("an empty value is true") << QStringList{"-file", ""} << Named{{"file", "true"}};
    }

    // The capture starts before construction, so the first check covers the constructor; the log
    // is then asked for explicitly and compared with the parsed names.
    void grammar()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Named, named);
        MessageCapture capture;
        const CommandLine commandLine(arguments);
        // Reading says nothing: a second start that only hands over would say it on the terminal.
        QCOMPARE(capture.messages(), QStringList());
        commandLine.logArguments();
        QCOMPARE(commandLine.namedArguments(), named);
        QCOMPARE(commandLine.argumentNames().size(), named.size());
        if (arguments.isEmpty()) {
            QVERIFY(capture.contains("FerrowApplication: starting with no arguments"));
        } else {
            QVERIFY(capture.contains("FerrowApplication: starting with: "));
            for (auto it = named.constBegin(); it != named.constEnd(); ++it)
                QVERIFY2(
                    capture.contains(
                        QStringLiteral("FerrowApplication: named argument: \"%1\" = \"%2\"").arg(it.key(), it.value())),
                    qPrintable(capture.messages().join('\n')));
        }
    }

    void strayWordsAreKeptToBeNamed_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("stray");
        QTest::newRow("a lone document leaves none") << QStringList{"/a.kp2"} << QStringList();
        QTest::newRow("a second document") << QStringList{"/a.kp2", "/b.kp2"} << QStringList{"/b.kp2"};
        // The first word, a link, is the url. The next two stand before the first name and find no
        // place, so they are kept in the order given; false belongs to the setting.
        QTest::newRow("a document and a link after a link")
            << QStringList{"wexl://x", "/b.kp2", "wexl://y", "-s:logToConsole", "false"}
            << QStringList{"/b.kp2", "wexl://y"};
        QTest::newRow("values of names are no strays") << QStringList{"-file", "/My", "Course.kp2"} << QStringList();
    }

    void strayWordsAreKeptToBeNamed()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, stray);
        QCOMPARE(CommandLine(arguments).strayArguments(), stray);
    }

    void onlyTheOptionsOfTheTableAreKnownNames()
    {
        // Names come here without the one dash that introduces them. So "-help" stands for --help
        // on the command line and is known, while "help" stands for -help and is not; "-file"
        // would be --file.
        for (const char *name : {"url", "file", "s:logToConsole", "setting:inDiagnosticMode", "-help", "-version"})
            QVERIFY2(CommandLine::isKnownName(QString::fromLatin1(name)), name);
        for (const char *name : {"bogus", "URL", "-file", "debug", "help", "version", "-s:logToConsole"})
            QVERIFY2(!CommandLine::isKnownName(QString::fromLatin1(name)), name);
    }

    // The usage and the parser read one table: every option the usage shows is one the parser
    // knows, and every option of the table is shown.
    void theUsageShowsEveryOptionTheParserKnowsAndNoOther()
    {
        const QStringList lines = CommandLine::usage().split(QLatin1Char('\n'));
        QStringList shown;
        for (const QString &line : lines) {
            // An option line starts with two blanks and a dash. Cutting at the first blank and
            // then at '<' leaves the bare spelling: "  -s:<name> text" becomes "-s:<name>" and
            // then "-s:".
            if (line.startsWith(QLatin1String("  -")))
                shown.append(line.trimmed().section(QLatin1Char(' '), 0, 0).section(QLatin1Char('<'), 0, 0));
        }
        QStringList spellings;
        for (const CommandLineOption &option : CommandLine::options())
            spellings.append(option.spelling);
        QCOMPARE(shown, spellings);
        for (const QString &spelling : shown) {
            // Drops one dash, as the parser does, so --help becomes "-help". A spelling that ends
            // in a colon is a prefix and needs a setting name to be complete: "-s:" becomes
            // "s:logToConsole".
            const QString name = spelling.mid(1) + (spelling.endsWith(QLatin1Char(':')) ? "logToConsole" : "");
            QVERIFY2(CommandLine::isKnownName(name), qPrintable(name));
        }
        // The settings it names are the ones "-s:" takes, from "Settings:" to the end.
        const int first = lines.indexOf(QRegularExpression(QStringLiteral("^Settings: .*")));
        // Fails for -1, not found, and also for 0, so something has to precede the settings.
        QVERIFY(first > 0);
        const QString settings = lines.mid(first).join(QLatin1Char(' '));
        for (const char *setting : {"inDiagnosticMode", "webServiceHost", "maximumDownloadMiB"})
            QVERIFY2(settings.contains(QLatin1String(setting)), qPrintable(settings));
        // objectName is a property that QObject gives its subclasses, so a list made from the
        // meta-object has to leave it out.
        for (const char *notASetting : {"objectName", "updateModes"})
            QVERIFY2(!settings.contains(QLatin1String(notASetting)), qPrintable(settings));
        for (const QString &line : lines)
            QVERIFY2(line.size() <= 80, qPrintable(line));
    }

    // The two options count wherever they stand, even after a setting with its value, and need two
    // dashes: -help is read as the plain name "help".
    void asksForTheUsageOrTheVersion_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("help");
        QTest::addColumn<bool>("version");
        QTest::newRow("--help alone") << QStringList{"--help"} << true << false;
        QTest::newRow("--version alone") << QStringList{"--version"} << false << true;
        QTest::newRow("--help after a document and a setting")
            << QStringList{"/home/u/a.kp2", "-s:logToConsole", "false", "--help"} << true << false;
        QTest::newRow("a single dash is no such option") << QStringList{"-help", "-version"} << false << false;
        QTest::newRow("nothing asked") << QStringList{"wexl://transaction/1/start"} << false << false;
    }

    void asksForTheUsageOrTheVersion()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, help);
        QFETCH(bool, version);
        const CommandLine commandLine(arguments);
        QCOMPARE(commandLine.asksFor(CommandLineOption::Help), help);
        QCOMPARE(commandLine.asksFor(CommandLineOption::Version), version);
    }

    void loneDocumentIsAnnouncedAsALoad()
    {
        MessageCapture capture;
        CommandLine commandLine({"/tmp/x.Kp2"});
        commandLine.logArguments();
        QVERIFY(capture.contains("FerrowApplication: start application load: "));
        QCOMPARE(commandLine.namedArgument("file"), QStringLiteral("/tmp/x.Kp2"));
        QCOMPARE(commandLine.namedArgument("url", "none"), QStringLiteral("none"));
    }

    void onlyUrlFileAndSettingsAreForwarded()
    {
        // Four of the five names pass; -other is left out. The equals sign in the path travels
        // unescaped, since a reader splits at the first one.
        const CommandLine commandLine({"-file", "/home/u/a=b.kp2", "-url", "wexl://x", "-s:inDiagnosticMode", "true",
                                       "-setting:logToConsole", "false", "-other", "y"});
        QStringList messages = commandLine.instanceMessages();
        // Sorted because the named arguments form a hash, whose order may differ from run to run.
        messages.sort();
        QCOMPARE(messages,
                 QStringList({"file=/home/u/a=b.kp2", "s:inDiagnosticMode=true", "setting:logToConsole=false",
                              "url=wexl://x"}));
    }

    // What the running instance reads is what the second one read, whatever the names hold.
    void forwardedArgumentsArriveAsTheyWereRead_data()
    {
        // Some names here would be damaged by plain joining. "s:logToConsole=x" and "false" would
        // give s:logToConsole=x=false, which splits at the first equals sign into s:logToConsole
        // and x=false; a blank at the end of a name would be trimmed. A value that already holds
        // %3D must not come out with an equals sign in its place.
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("a setting name holding an equals sign") << QStringList{"-s:logToConsole=x", "false"};
        QTest::newRow("a setting name ending in a blank") << QStringList{"-s:logToConsole ", "false"};
        QTest::newRow("a value holding percent signs and equals signs") << QStringList{"-s:serialWorkDelay", "50%3D=%"};
        QTest::newRow("a url with an escaped query") << QStringList{"-url", "wexl://t/1?a=%20b"};
        QTest::newRow("a lone document with a blank before it") << QStringList{" /home/u/Course.kp2"};
    }

    void forwardedArgumentsArriveAsTheyWereRead()
    {
        QFETCH(QStringList, arguments);
        const CommandLine commandLine(arguments);
        QHash<QString, QString> arrived;
        for (const QString &text : commandLine.instanceMessages()) {
            const InstanceMessage message = InstanceMessage::parse(text);
            QVERIFY(message.hasValue());
            arrived.insert(message.key(), message.value());
        }
        // Takes out the names that are not for forwarding, which forArgument() marks by a null
        // text. erase() returns the next valid iterator, so the loop must not advance after it.
        QHash<QString, QString> forwarded = commandLine.namedArguments();
        for (auto it = forwarded.begin(); it != forwarded.end();) {
            if (InstanceMessage::forArgument(it.key(), it.value()).isNull())
                it = forwarded.erase(it);
            else
                ++it;
        }
        // Two empty hashes would be equal, and the comparison would then prove nothing.
        QVERIFY(!forwarded.isEmpty());
        QCOMPARE(arrived, forwarded);
    }

    // The text splits at the first equals sign: file=/home/u/x=y.kp2 gives file and
    // /home/u/x=y.kp2, and later signs stay in the value. Blanks around key and value go. A key
    // that matches no kind, such as URL in capitals, still keeps its key and value and is marked
    // Unknown.
    void messagesSplitAtTheFirstEqualsSign_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("a url with a query arrives whole")
            << "url=wexl://transaction/7/start?a=1&b=2" << int(InstanceMessage::Url) << "url"
            << "wexl://transaction/7/start?a=1&b=2";
        QTest::newRow("a path with an equals sign arrives whole")
            << "file=/home/u/x=y.kp2" << int(InstanceMessage::File) << "file"
            << "/home/u/x=y.kp2";
        QTest::newRow("key and value are trimmed") << " file = /a.kp2 " << int(InstanceMessage::File) << "file"
                                                   << "/a.kp2";
        QTest::newRow("a short setting") << "s:logToConsole=false" << int(InstanceMessage::Setting) << "s:logToConsole"
                                         << "false";
        QTest::newRow("an unknown key") << "open=1" << int(InstanceMessage::Unknown) << "open"
                                        << "1";
        QTest::newRow("keys are case-sensitive") << "URL=wexl://x" << int(InstanceMessage::Unknown) << "URL"
                                                 << "wexl://x";
    }

    void messagesSplitAtTheFirstEqualsSign()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const InstanceMessage message = InstanceMessage::parse(text);
        QCOMPARE(int(message.kind()), kind);
        QCOMPARE(message.key(), key);
        QCOMPARE(message.value(), value);
        QVERIFY(message.hasValue());
        // The setting name is the part between the first and the second colon; :x is dropped.
        QCOMPARE(InstanceMessage::parse("setting:appUpdateMode:x=Never").settingName(),
                 QStringLiteral("appUpdateMode"));
        QVERIFY(!InstanceMessage::parse("url").hasValue());
    }

    void handlerOpensOnlyOwnSchemeUrls_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("opened");
        QTest::newRow("an own-scheme url with a query") << "url=wexl://transaction/7/start?token=a=b" << true;
        QTest::newRow("a web url") << "url=https://example.test/download.exe" << false;
        QTest::newRow("a file url") << "url=file:///etc/passwd" << false;
        QTest::newRow("a program url") << "url=ssh://host" << false;
        QTest::newRow("a url with no value") << "url" << false;
        QTest::newRow("an own-scheme url in capitals") << "url=WEXL://transaction/1/start" << true;
        // U+FFFD is what decoding puts in place of bytes it cannot read, so a path that holds it
        // may no longer name the intended file. The url is refused even though its scheme fits.
        QTest::newRow("an own-scheme url carrying a replacement character")
            << QStringLiteral("url=wexl://file//tmp/a%1.kp2").arg(QChar(QChar::ReplacementCharacter)) << false;
    }

    // The handler gets no settings object, so these messages must work without one. A refused url
    // gives neither a signal nor the log line that announces an opening.
    void handlerOpensOnlyOwnSchemeUrls()
    {
        QFETCH(QString, message);
        QFETCH(bool, opened);
        InstanceMessageHandler handler(nullptr);
        QSignalSpy urls(&handler, &InstanceMessageHandler::urlReceived);
        MessageCapture capture;
        handler.handleMessage(message);
        QCOMPARE(urls.count(), opened ? 1 : 0);
        if (opened) {
            // mid(4) removes "url=". Both sides are QUrl values, which hold the scheme in lower
            // case, so the row in capitals compares equal.
            QCOMPARE(urls.at(0).at(0).toUrl(), QUrl(message.mid(4)));
            QVERIFY(capture.contains("FerrowApplication: Opening url from message:"));
        } else {
            QVERIFY(!capture.contains("FerrowApplication: Opening url from message:"));
        }
    }

    void handlerHandsOnDocuments()
    {
        InstanceMessageHandler handler(nullptr);
        QSignalSpy files(&handler, &InstanceMessageHandler::fileReceived);
        MessageCapture capture;
        handler.handleMessage("file=/home/u/my-course=1.kp2");
        QCOMPARE(files.count(), 1);
        QCOMPARE(files.at(0).at(0).toString(), QStringLiteral("/home/u/my-course=1.kp2"));
        QVERIFY(capture.contains("FerrowApplication: Opening file from message: \"/home/u/my-course=1.kp2\""));
    }

    // Staging changes the live value and emits its change signal at once, but the persistent store
    // stays as it was until a commit. The settings object carries over from one message to the
    // next, so the final check sees what the three messages left together.
    void handlerStagesSettingsWithoutCommitting()
    {
        FerrowSettings settings;
        InstanceMessageHandler handler(&settings);
        QSignalSpy changed(&settings, &FerrowSettings::logToConsoleChanged);
        QSignalSpy committed(&settings, &FerrowSettings::committed);
        MessageCapture capture;

        handler.handleMessage("setting:logToConsole=false");
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toBool(), false);
        QCOMPARE(settings.logToConsole(), false);
        QVERIFY(capture.contains("FerrowApplication: Received setting: \"logToConsole\" = \"false\""));
        QCOMPARE(committed.count(), 0);
        QVERIFY(!settings.store()->contains("logToConsole"));

        // The text is no boolean, so the setting keeps its value and the failure is logged.
        handler.handleMessage("s:inDiagnosticMode=sure");
        QVERIFY(capture.contains("FerrowApplication: failed to set: \"inDiagnosticMode\" = \"sure\""));
        QCOMPARE(settings.inDiagnosticMode(), false);

        // Clears the failure above, so that the warning count below concerns the unknown setting
        // alone.
        capture.clear();
        handler.handleMessage("s:noSuchSetting=1");
        QVERIFY(capture.contains("FerrowApplication: Received setting: \"noSuchSetting\" = \"1\""));
        QCOMPARE(capture.countOfType(QtWarningMsg), 0);
        // Neither the failed nor the unknown setting left a pending change.
        QCOMPARE(settings.pendingChanges().keys(), QStringList({"logToConsole"}));
    }
};

FERROW_TEST_MAIN(TestCommandLine)
#include "tst_commandline.moc"
