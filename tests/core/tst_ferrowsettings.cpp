/*
 * Checks where a setting's value comes from and when a change reaches the store. A setter stages
 * its value as a pending change that getters see at once; commit() writes what is pending and
 * rollback() drops it, while setFirstRun() writes at once instead. Command line overrides are
 * staged without being written. init() clears the store, the autostart entry and the command line
 * before each test and each data row, so a test prepares its stored values or arguments first and
 * then creates FerrowSettings. A helper program run as a second process shows that committed
 * values are shared.
 */
#include "core/commandline.h"
#include "core/ferrowsettings.h"
#include "platform/startupoption.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>

// Only the private slots are run as tests, so the store and process helpers stay in the plain
// private part. The _data slots feed rows to the test of the same name.
class TestFerrowSettings : public QObject
{
    Q_OBJECT

    QSettings store() const { return QSettings(QStringLiteral("Morvane"), QStringLiteral("Ferrow")); }

    // Looks beside the test's own executable, so the current directory does not matter.
    QString helperPath() const
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/ferrow_instance_helper");
    }

    // Runs the helper with the argument settings and parses its name=value lines. On a timeout the
    // map is empty, so a caller's lookup gives an empty string and its comparison fails.
    QMap<QString, QString> settingsSeenByAnotherProcess()
    {
        QProcess helper;
        helper.start(helperPath(), {QStringLiteral("settings")});
        // Also false when the helper could not be started. The second wait lets a killed process
        // end before its QProcess object is destroyed.
        if (!helper.waitForFinished(20000)) {
            helper.kill();
            helper.waitForFinished(5000);
            return {};
        }
        QMap<QString, QString> values;
        for (const QByteArray &line : helper.readAllStandardOutput().split('\n')) {
            // Splits at the first equals sign, so a value may contain more of them: a=b=c gives a
            // and b=c. Lines without one (-1) or with an empty name (0) are skipped.
            const int equals = line.indexOf('=');
            if (equals > 0)
                values.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
        return values;
    }

private slots:
    void init()
    {
        QSettings s = store();
        s.clear();
        // Writes the cleared store out now, so that the helper process finds it empty as well.
        s.sync();
        // Autostart is kept as an entry outside the store, so clearing the store would leave one
        // from an earlier test.
        QFile::remove(StartupOption().entryPath());
        // The current command line is shared by the whole process; without this, one row's
        // overrides would be applied in the next.
        CommandLine::setCurrent(CommandLine());
    }

    void freshStoreGivesEveryDefault()
    {
        FerrowSettings settings;
        QCOMPARE(settings.isFirstRun(), true);
        QCOMPARE(settings.inDiagnosticMode(), false);
        QCOMPARE(settings.serialWorkDelay(), 20);
        QCOMPARE(settings.isHttpServerEnabled(), true);
        QCOMPARE(settings.willAutoStart(), false);
        QCOMPARE(settings.willAutoDeleteLogs(), true);
        QCOMPARE(settings.updateModes(), QStringList({"Always", "Never", "Needed"}));
        QCOMPARE(settings.logToFileModes(), QStringList({"Never", "Rolling"}));
        // Reading by property name goes through the meta-object, so one loop covers the five
        // update modes.
        for (const char *mode :
             {"appUpdateMode", "trayUpdateMode", "bootUpdateMode", "ebootUpdateMode", "mapPackUpdateMode"})
            QCOMPARE(settings.property(mode).toString(), QStringLiteral("Needed"));
        QCOMPARE(settings.logToConsole(), true);
        QCOMPARE(settings.logToFileMode(), QStringLiteral("Rolling"));
        // Falling back to a default stages nothing, so a commit would have nothing to write.
        QVERIFY(settings.pendingChanges().isEmpty());
    }

    void settingNamesFollowThePropertiesFromObjectName()
    {
        FerrowSettings settings;
        const QStringList names = settings.settingNames();
        // The names come in meta-object order, where the property inherited from QObject precedes
        // the class's own.
        QCOMPARE(names.first(), QStringLiteral("objectName"));
        QCOMPARE(names.mid(1),
                 QStringList({"isFirstRun", "inDiagnosticMode", "serialWorkDelay", "isHttpServerEnabled",
                              "willAutoStart", "willAutoDeleteLogs", "updateModes", "appUpdateMode", "trayUpdateMode",
                              "bootUpdateMode", "ebootUpdateMode", "mapPackUpdateMode", "logToConsole", "logToFileMode",
                              "webServiceHost", "maximumDownloadMiB"}));
        QVERIFY(settings.hasSetting("objectName"));
        QVERIFY(settings.hasSetting("inDiagnosticMode"));
        // One letter in the wrong case is enough for a name to be unknown.
        QVERIFY(!settings.hasSetting("indiagnosticMode"));
        QVERIFY(!settings.hasSetting("InDiagnosticMode"));
        QVERIFY(!settings.hasSetting("inDiagnosticmode"));
        QVERIFY(!settings.hasSetting("isUrlSchemeServiceEnabled"));
    }

    void pendingChangeIsSeenAtOnceAndOnlyCommitStoresIt()
    {
        FerrowSettings settings;
        QSignalSpy committed(&settings, &FerrowSettings::committed);
        QSignalSpy rolledBack(&settings, &FerrowSettings::rolledBack);
        QSignalSpy changed(&settings, &FerrowSettings::appUpdateModeChanged);

        settings.setAppUpdateMode("Always");
        QCOMPARE(changed.count(), 1);
        QCOMPARE(settings.appUpdateMode(), QStringLiteral("Always"));
        // store() opens a fresh QSettings object, so this looks at what is stored and not at the
        // pending value.
        QVERIFY(!store().contains("appUpdateMode"));

        settings.rollback();
        QCOMPARE(rolledBack.count(), 1);
        QCOMPARE(changed.count(), 1); // falling back announces nothing
        QCOMPARE(settings.appUpdateMode(), QStringLiteral("Needed"));

        settings.setAppUpdateMode("Always");
        settings.setWillAutoDeleteLogs(false);
        settings.commit();
        QCOMPARE(committed.count(), 1);
        QVERIFY(settings.pendingChanges().isEmpty());
        QCOMPARE(settings.appUpdateMode(), QStringLiteral("Always"));
        QCOMPARE(settings.willAutoDeleteLogs(), false);
        QCOMPARE(store().value("appUpdateMode").toString(), QStringLiteral("Always"));
        QCOMPARE(store().value("willAutoDeleteLogs").toBool(), false);

        // Rollback returns to the last committed value, which is Always by now, and not to the
        // default Needed.
        settings.setAppUpdateMode("Never");
        settings.rollback();
        QCOMPARE(settings.appUpdateMode(), QStringLiteral("Always"));
    }

    void committedSettingsAreReadByTheNextProcess()
    {
        FerrowSettings settings;
        settings.setSerialWorkDelay(75);
        settings.setLogToFileMode("Never");
        settings.setInDiagnosticMode(true);
        settings.commit();

        QMap<QString, QString> seen = settingsSeenByAnotherProcess();
        QCOMPARE(seen.value("serialWorkDelay"), QStringLiteral("75"));
        QCOMPARE(seen.value("logToFileMode"), QStringLiteral("Never"));
        QCOMPARE(seen.value("inDiagnosticMode"), QStringLiteral("true"));
        // Left alone above, so the other process must arrive at the default by itself.
        QCOMPARE(seen.value("trayUpdateMode"), QStringLiteral("Needed"));

        // And the other way round: what another process commits is read here.
        QProcess helper;
        // The helper sets and commits one setting and must have exited before it is read here, or
        // the read could come too early.
        helper.start(helperPath(), {"commit", "mapPackUpdateMode", "Always"});
        QVERIFY(helper.waitForFinished(20000));
        QCOMPARE(helper.exitCode(), 0);
        FerrowSettings later;
        // sync() makes QSettings take in changes that another process wrote to the file.
        later.store()->sync();
        QCOMPARE(later.mapPackUpdateMode(), QStringLiteral("Always"));
    }

    void choiceSettersRejectValuesOutsideTheirList_data()
    {
        // The rows are near misses: wrong case, a trailing blank, an empty text or a mode from
        // another list. The values are compared as they stand, without trimming or case folding.
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("warning");
        QTest::newRow("tray update mode in lower case")
            << "trayUpdateMode"
            << "always"
            << "FerrowSettings::setTrayUpdateMode: invalid value: \"always\"";
        QTest::newRow("app update mode that is no mode")
            << "appUpdateMode"
            << "Sometimes"
            << "FerrowSettings::setAppUpdateMode: invalid value: \"Sometimes\"";
        QTest::newRow("boot update mode left empty") << "bootUpdateMode"
                                                     << ""
                                                     << "FerrowSettings::setBootUpdateMode: invalid value: \"\"";
        QTest::newRow("eboot update mode with a blank")
            << "ebootUpdateMode"
            << "Never "
            << "FerrowSettings::seteBootUpdateMode: invalid value: \"Never \"";
        QTest::newRow("map pack update mode") << "mapPackUpdateMode"
                                              << "NEEDED"
                                              << "FerrowSettings::mapPackUpdateMode: invalid value: \"NEEDED\"";
        QTest::newRow("log to file mode given an update mode")
            << "logToFileMode"
            << "Always"
            << "FerrowSettings::logToFileMode: invalid value: \"Always\"";
    }

    void choiceSettersRejectValuesOutsideTheirList()
    {
        QFETCH(QString, property);
        QFETCH(QString, value);
        QFETCH(QString, warning);
        FerrowSettings settings;
        // Kept so that the check after the refused call needs no table of defaults.
        const QString before = settings.property(qPrintable(property)).toString();
        // The notify signal is looked up by property name, so the spy fits whichever setter the
        // row exercises.
        const QMetaProperty meta =
            settings.metaObject()->property(settings.metaObject()->indexOfProperty(qPrintable(property)));
        QSignalSpy changed(&settings, meta.notifySignal());
        MessageCapture capture;
        // Writing the property by name calls its setter, so the warning and the lack of a signal
        // come from the same code as a direct call.
        settings.setProperty(qPrintable(property), value);
        QVERIFY2(capture.contains(warning), qPrintable(capture.messages().join('\n')));
        QCOMPARE(capture.find(warning).type(), QtWarningMsg);
        QCOMPARE(changed.count(), 0);
        QVERIFY(settings.pendingChanges().isEmpty());
        QCOMPARE(settings.property(qPrintable(property)).toString(), before);
    }

    void booleanSettersAnnounceEveryCall()
    {
        FerrowSettings settings;
        QSignalSpy changed(&settings, &FerrowSettings::inDiagnosticModeChanged);
        settings.setInDiagnosticMode(true);
        // Repeats the same value on purpose: the setter does not compare with the old one, so a
        // receiver has to cope with a signal that brings no change.
        settings.setInDiagnosticMode(true);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(changed.at(1).at(0).toBool(), true);
        QCOMPARE(settings.inDiagnosticMode(), true);
    }

    void firstRunIsWrittenAtOnce()
    {
        FerrowSettings settings;
        QSignalSpy changed(&settings, &FerrowSettings::isFirstRunChanged);
        // This setter bypasses the pending changes and writes to the store, so a later rollback()
        // has nothing to undo.
        settings.setFirstRun(false);
        QCOMPARE(changed.count(), 1);
        QVERIFY(settings.pendingChanges().isEmpty());
        QCOMPARE(store().value("isFirstRun").toBool(), false);
        settings.rollback();
        QCOMPARE(settings.isFirstRun(), false);
    }

    void theWebServiceAddressIsAHostAndAPort_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("baseUrl");
        QTest::newRow("a host") << "www.example.com"
                                << "http://www.example.com";
        QTest::newRow("a host and a port") << "127.0.0.1:8099"
                                           << "http://127.0.0.1:8099";
        // An address that already names https is used whole; the other accepted forms get the
        // plain http scheme in front.
        QTest::newRow("https") << "https://www.example.com:8443"
                               << "https://www.example.com:8443";
        // A refused value leaves the default host in place, so the expected address is the
        // default's and not an empty one.
        QTest::newRow("a path is refused") << "www.example.com/evil"
                                           << "http://webservice.invalid";
        QTest::newRow("a user is refused") << "user@www.example.com"
                                           << "http://webservice.invalid";
        QTest::newRow("another scheme is refused") << "ftp://www.example.com"
                                                   << "http://webservice.invalid";
        QTest::newRow("nothing is refused") << ""
                                            << "http://webservice.invalid";
    }

    void theWebServiceAddressIsAHostAndAPort()
    {
        QFETCH(QString, value);
        QFETCH(QString, baseUrl);
        FerrowSettings settings;
        // Confirms the starting value, since the refused rows expect to fall back to it.
        QCOMPARE(settings.webServiceHost(), QStringLiteral("webservice.invalid"));
        settings.setWebServiceHost(value);
        QCOMPARE(settings.webServiceBaseUrl(), baseUrl);
    }

    // One rule wherever the address comes from: "http://" is dropped, "https://" kept, and
    // anything that is no host[:port] refused with one message, the default holding.
    void theWebServiceAddressFollowsOneRuleFromEverySource_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("host"); // empty when refused
        // Seven rows for each of three sources give 21 cases; the source is part of the row name,
        // which keeps the names distinct.
        for (const char *source : {"command line", "Ferrow.conf", "setter"}) {
            const QString from = QString::fromLatin1(source);
            QTest::newRow(qPrintable(from + ": http:// is dropped")) << from << "http://127.0.0.1:8099"
                                                                     << "127.0.0.1:8099";
            QTest::newRow(qPrintable(from + ": HTTP:// in capitals too")) << from << "HTTP://www.example.com"
                                                                          << "www.example.com";
            QTest::newRow(qPrintable(from + ": https:// is kept")) << from << "https://www.example.com:8443"
                                                                   << "https://www.example.com:8443";
            QTest::newRow(qPrintable(from + ": a bare host stays")) << from << "www.example.com"
                                                                    << "www.example.com";
            QTest::newRow(qPrintable(from + ": a path is refused")) << from << "http://www.example.com/evil"
                                                                    << "";
            // Dropping the first scheme leaves text that still begins with a scheme, which is no
            // host and port, so the value is refused and not stripped again.
            QTest::newRow(qPrintable(from + ": two schemes are refused")) << from << "http://http://h:1"
                                                                          << "";
            QTest::newRow(qPrintable(from + ": another scheme is refused")) << from << "ftp://www.example.com"
                                                                            << "";
        }
    }

    void theWebServiceAddressFollowsOneRuleFromEverySource()
    {
        QFETCH(QString, source);
        QFETCH(QString, value);
        QFETCH(QString, host);
        if (source == QLatin1String("Ferrow.conf")) {
            // Stored and synced before the settings object exists, as a value left by an earlier
            // run would be.
            QSettings s = store();
            s.setValue("webServiceHost", value);
            s.sync();
        } else if (source == QLatin1String("command line")) {
            CommandLine::setCurrent(CommandLine({QStringLiteral("-s:webServiceHost"), value}));
        }
        // Starts before the settings object is created, because an address from the command line
        // or the store can be refused without any setter call from the test.
        MessageCapture capture;
        FerrowSettings settings;
        if (source == QLatin1String("setter"))
            settings.setWebServiceHost(value);
        const QString expected = host.isEmpty() ? QStringLiteral("webservice.invalid") : host;
        QCOMPARE(settings.webServiceHost(), expected);
        // Read a second time on purpose: the refusal is counted below and must still be one, so
        // repeated reads must not log it again.
        QCOMPARE(settings.webServiceHost(), expected);
        const QString refusal =
            QStringLiteral("FerrowSettings: refusing webServiceHost \"%1\": it must be host or host:port, "
                           "optionally after http:// or https://")
                .arg(value);
        QCOMPARE(capture.count(refusal), host.isEmpty() ? 1 : 0);
        // An https address carries its scheme already, while a bare host or host and port has the
        // http scheme added here.
        QCOMPARE(settings.webServiceBaseUrl(), expected.startsWith("https://") ? expected : "http://" + expected);
    }

    // A second start checks what it hands over without a settings object, by the setters' rules.
    void aSettingGivenAsTextIsRefusedByTheSettersRule_data()
    {
        // An empty refusal means that the value is accepted. The other texts depend on the kind of
        // setting: boolean, whole number, choice from a list, address, read-only or unknown.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("a web service host with a scheme the program does not use")
            << "webServiceHost"
            << "ftp://x y"
            << "it must be host or host:port, optionally after http:// or https://";
        QTest::newRow("a web service host") << "webServiceHost"
                                            << "https://www.example.com:8443" << QString();
        QTest::newRow("a switch that is neither true nor false") << "inDiagnosticMode"
                                                                 << "sure"
                                                                 << "it must be true or false";
        QTest::newRow("a switch") << "logToConsole"
                                  << "false" << QString();
        QTest::newRow("a delay that is no number") << "serialWorkDelay"
                                                   << "soon"
                                                   << "it must be a whole number";
        QTest::newRow("a mode that is not one of the choices") << "appUpdateMode"
                                                               << "Sometimes"
                                                               << "it must be one of Always, Never, Needed";
        QTest::newRow("a mode") << "mapPackUpdateMode"
                                << "Never" << QString();
        QTest::newRow("a log mode that is not one of the choices") << "logToFileMode"
                                                                   << "Always"
                                                                   << "it must be one of Never, Rolling";
        QTest::newRow("a setting the program does not have") << "noSuchSetting"
                                                             << "1"
                                                             << "there is no such setting";
        QTest::newRow("a list that is read only") << "updateModes"
                                                  << "Always"
                                                  << "the setting cannot be set";
    }

    void aSettingGivenAsTextIsRefusedByTheSettersRule()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, refusal);
        QCOMPARE(FerrowSettings::refusalOfSetting(name, value), refusal);
        // The setters agree: what is refused stages nothing.
        FerrowSettings settings;
        MessageCapture capture;
        settings.setSettingFromText(name, value);
        // One comparison covers both directions: an accepted value has to be pending and a refused
        // one must not be.
        QCOMPARE(settings.pendingChanges().contains(name), refusal.isEmpty());
    }

    void changeSignalsByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("signal");
        // The leading 2 is what Qt's SIGNAL() macro puts before a signature, so the string can be
        // passed directly to connect().
        QTest::newRow("a boolean setting") << "inDiagnosticMode"
                                           << "2inDiagnosticModeChanged(bool)";
        QTest::newRow("the HTTP server switch") << "isHttpServerEnabled"
                                                << "2isHttpServerEnabledChanged(bool)";
        QTest::newRow("a text setting") << "appUpdateMode"
                                        << "2appUpdateModeChanged(QString)";
        QTest::newRow("the web service's address") << "webServiceHost"
                                                   << "2webServiceHostChanged(QString)";
        QTest::newRow("the list of update modes has no signal") << "updateModes" << QString();
        QTest::newRow("a service switch that is no setting") << "isHttpServiceEnabled" << QString();
        QTest::newRow("a name in the wrong case") << "inDiagnosticmode" << QString();
    }

    void changeSignalsByName()
    {
        QFETCH(QString, name);
        QFETCH(QString, signal);
        FerrowSettings settings;
        QCOMPARE(settings.signalForSettingChanged(name), signal);
        // A null and an empty QString compare equal, so the line above would let an empty string
        // pass where null is expected.
        QCOMPARE(settings.signalForSettingChanged(name).isNull(), signal.isNull());
        if (!signal.isNull()) {
            QObject receiver;
            // String-based connect() checks the signature at run time and fails for one that does
            // not exist. Nothing is emitted here, so deleteLater() is not called on this stack
            // object.
            QVERIFY(QObject::connect(&settings, qPrintable(signal), &receiver, SLOT(deleteLater())));
        }
    }

    void commandLineOverrides_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QVariant>("effective");
        QTest::addColumn<QString>("warning");
        // A first start holds a value to the setter's rule as a second start does before it hands
        // the value over: refused with a warning, the setting unchanged, the program running on.
        QTest::newRow("a value outside the allowed list is refused")
            << QStringList{"-s:logToFileMode", "Always"} << "logToFileMode" << QVariant("Rolling")
            << "FerrowSettings: refusing logToFileMode \"Always\": it must be one of Never, Rolling";
        QTest::newRow("an update mode the setter refuses is refused")
            << QStringList{"-s:appUpdateMode", "bogus"} << "appUpdateMode" << QVariant("Needed")
            << "FerrowSettings: refusing appUpdateMode \"bogus\": it must be one of Always, Never, Needed";
        // A name without a value is given the text true, which suits a boolean but is not in the
        // list of update modes.
        QTest::newRow("a name alone is no update mode")
            << QStringList{"-s:trayUpdateMode"} << "trayUpdateMode" << QVariant("Needed")
            << "FerrowSettings: refusing trayUpdateMode \"true\": it must be one of Always, Never, Needed";
        QTest::newRow("an update mode the setter takes is staged")
            << QStringList{"-s:bootUpdateMode", "Always"} << "bootUpdateMode" << QVariant("Always") << QString();
        QTest::newRow("a name alone switches a boolean on")
            << QStringList{"-setting:inDiagnosticMode"} << "inDiagnosticMode" << QVariant(true) << QString();
        QTest::newRow("false in capitals switches it off")
            << QStringList{"-s:logToConsole", "FALSE"} << "logToConsole" << QVariant(false) << QString();
        QTest::newRow("a number is converted by the getter")
            << QStringList{"-s:serialWorkDelay", "45"} << "serialWorkDelay" << QVariant(45) << QString();
        QTest::newRow("a text that is no number is refused")
            << QStringList{"-s:serialWorkDelay", "fast"} << "serialWorkDelay" << QVariant(20)
            << "FerrowSettings: refusing serialWorkDelay \"fast\": it must be a whole number";
        QTest::newRow("a text that is no boolean is refused")
            << QStringList{"-s:inDiagnosticMode", "maybe"} << "inDiagnosticMode" << QVariant(false)
            << "FerrowSettings: refusing inDiagnosticMode \"maybe\": it must be true or false";
        // No setting can be read for an unknown name, so the row checks that another one keeps its
        // default.
        QTest::newRow("an unknown setting is warned about")
            << QStringList{"-s:noSuchSetting", "1"} << "inDiagnosticMode" << QVariant(false)
            << "FerrowSettings: invalid setting from command line found: \"noSuchSetting\"";
        // Of -setting:appUpdateMode:extra only the part between the colons counts, which gives
        // appUpdateMode; the rest is ignored.
        QTest::newRow("the setting name ends at the second colon")
            << QStringList{"-setting:appUpdateMode:extra", "Never"} << "appUpdateMode" << QVariant("Never")
            << QString();
        QTest::newRow("names that are not overrides are left alone")
            << QStringList{"-inDiagnosticMode", "true"} << "inDiagnosticMode" << QVariant(false) << QString();
    }

    void commandLineOverrides()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, setting);
        QFETCH(QVariant, effective);
        QFETCH(QString, warning);
        CommandLine::setCurrent(CommandLine(arguments));
        MessageCapture capture;
        FerrowSettings settings;
        QSignalSpy committed(&settings, &FerrowSettings::committed);
        QCOMPARE(settings.property(qPrintable(setting)), effective);
        // Rows without an expected warning must log no warning at all, so an accepted override
        // that complains about something else fails too.
        if (!warning.isEmpty())
            QVERIFY2(capture.contains(warning), qPrintable(capture.messages().join('\n')));
        else
            QCOMPARE(capture.countOfType(QtWarningMsg), 0);
        // What is refused is not even pending: a later commit cannot write it.
        if (!warning.isEmpty())
            QVERIFY(!settings.pendingChanges().contains(setting));
        // Accepted overrides stay in memory: nothing is committed and the store has no keys, so
        // the next start is not affected by this one's arguments.
        QCOMPARE(committed.count(), 0);
        QVERIFY(store().allKeys().isEmpty());
    }

    void storedTextThatIsNoBooleanFallsBackToTheDefault()
    {
        QSettings s = store();
        // Written straight to the store, since the typed setters cannot produce such text.
        s.setValue("inDiagnosticMode", "maybe");
        s.setValue("isHttpServerEnabled", "false");
        s.setValue("serialWorkDelay", "12x");
        s.sync();
        FerrowSettings settings;
        QCOMPARE(settings.inDiagnosticMode(), false);
        QCOMPARE(settings.isHttpServerEnabled(), false);
        QCOMPARE(settings.serialWorkDelay(), 20);
        // getSetting() hands back the stored text unconverted; the fall back to the default
        // happens in the typed getters. Its second argument comes back for a name that is not
        // found.
        QCOMPARE(settings.getSetting("inDiagnosticMode", false), QVariant("maybe"));
        QCOMPARE(settings.getSetting("noSuchSetting", 7), QVariant(7));
    }

    // Qt's own line ("invalid type, type id: ...") named neither the setting nor the value.
    void aStoredValueThatDoesNotConvertIsNamedAndTheDefaultKept()
    {
        // The file is written by hand so that it can hold text which does not convert; [General]
        // is the group where QSettings keeps keys without a group of their own.
        const QString path = store().fileName();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[General]\nserialWorkDelay=12x\ninDiagnosticMode=maybe\n"
                   "logToConsole=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x1)\n");
        // Closing flushes the text to disk before the settings object reads it.
        file.close();
        MessageCapture capture;
        FerrowSettings settings;
        QCOMPARE(settings.serialWorkDelay(), 20);
        QCOMPARE(settings.inDiagnosticMode(), false);
        QCOMPARE(settings.logToConsole(), true);
        // The second read of the same bad value gives the default again but no second message, as
        // the count of 1 below requires.
        QCOMPARE(settings.serialWorkDelay(), 20);
        const QStringList said = capture.messages();
        QCOMPARE(capture.count(QStringLiteral("FerrowSettings: the value \"12x\" of setting \"serialWorkDelay\" in %1 "
                                              "cannot be read as int; using the default \"20\"")
                                   .arg(path)),
                 1);
        QCOMPARE(capture.count(QStringLiteral("FerrowSettings: the value \"maybe\" of setting \"inDiagnosticMode\"")),
                 1);
        // A value that cannot be shown as text is reported with a fixed word in its place, so the
        // message still names the setting.
        QVERIFY2(
            capture.contains(QStringLiteral("FerrowSettings: the value \"<unreadable>\" of setting \"logToConsole\"")),
            qPrintable(said.join(QLatin1Char('\n'))));
    }

    void settingFromText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QVariant>("effective");
        QTest::newRow("false for a boolean") << "logToConsole"
                                             << "false" << true << QVariant(false);
        QTest::newRow("one for a boolean") << "inDiagnosticMode"
                                           << "1" << true << QVariant(true);
        QTest::newRow("a word for a boolean") << "inDiagnosticMode"
                                              << "yes please" << false << QVariant(false);
        QTest::newRow("a number for an integer") << "serialWorkDelay"
                                                 << "35" << true << QVariant(35);
        // The whole text has to be a number; the leading 35 is not taken and the default 20 stays.
        QTest::newRow("a number with a tail") << "serialWorkDelay"
                                              << "35ms" << false << QVariant(20);
        QTest::newRow("an allowed mode") << "trayUpdateMode"
                                         << "Never" << true << QVariant("Never");
        QTest::newRow("the read-only list") << "updateModes"
                                            << "Always" << false << QVariant(QStringList{"Always", "Never", "Needed"});
        // property() returns an invalid QVariant for a name it does not know, which is what the
        // empty QVariant here stands for.
        QTest::newRow("no such setting") << "bogus"
                                         << "1" << false << QVariant();
    }

    void settingFromText()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QVariant, effective);
        FerrowSettings settings;
        QCOMPARE(settings.setSettingFromText(name, text), accepted);
        QCOMPARE(settings.property(qPrintable(name)), effective);
        // Accepted text is only staged, as with a setter, so the store stays empty in every row.
        QVERIFY(store().allKeys().isEmpty());
    }

    void autostartEntryFollowsTheSettingOnCommit()
    {
        FerrowSettings settings;
        const QString entry = StartupOption().entryPath();
        QSignalSpy changed(&settings, &FerrowSettings::willAutoStartChanged);

        settings.setWillAutoStart(true);
        QCOMPARE(changed.count(), 1);
        QVERIFY(settings.willAutoStart());
        // The setting already reads true here, but from the pending change; the entry is only made
        // by commit().
        QVERIFY(!QFile::exists(entry));

        settings.commit();
        QVERIFY(QFile::exists(entry));
        QVERIFY(settings.willAutoStart());
        // A new object has no pending changes, so it must learn the value from the entry.
        QVERIFY(FerrowSettings().willAutoStart());

        // The entry decides, whatever the store says.
        QSettings s = store();
        s.setValue("willAutoStart", false);
        s.sync();
        QVERIFY(settings.willAutoStart());

        settings.setWillAutoStart(false);
        settings.rollback();
        // The rollback dropped the request to switch off, so the entry is still in place.
        QVERIFY(QFile::exists(entry));

        settings.setWillAutoStart(false);
        settings.commit();
        QVERIFY(!QFile::exists(entry));
        QVERIFY(!settings.willAutoStart());
    }

    void instanceIsTheLiveSettingsObject()
    {
        // A settings object created directly becomes the instance, so Instance() must not make a
        // second one while it lives.
        auto *owned = new FerrowSettings(this);
        QCOMPARE(FerrowSettings::Instance(), owned);
        // Deleting it has to clear the stored pointer, or Instance() would return a dead object
        // instead of making a new one.
        delete owned;
        FerrowSettings *made = FerrowSettings::Instance();
        QVERIFY(made);
        // The application owns the one made on demand, so the test does not delete it.
        QCOMPARE(made->parent(), QCoreApplication::instance());
        QCOMPARE(FerrowSettings::Instance(), made);
    }
};

// The .moc include has to follow the class, because Q_OBJECT is used in a .cpp file and the
// generated code needs the full definition.
FERROW_TEST_MAIN(TestFerrowSettings)
#include "tst_ferrowsettings.moc"
