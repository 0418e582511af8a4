/*
 * Checks the options dialog against a real settings store: which widgets it shows and fills, what
 * OK stages and commits, and what Cancel or a refused value leaves untouched. A test typically
 * prepares the store with writeStore(), builds a FerrowSettings over it with reloadSettings(),
 * opens a dialog on that object, changes widgets through edit() and presses a button.
 * SettingSignals then tells which settings were staged, and store() shows what was written.
 * Diagnostic mode decides how much of the dialog takes part. The auto-start choice is kept apart
 * from the store, in StartupOption.
 */
#include "core/commandline.h"
#include "core/ferrowsettings.h"
#include "platform/startupoption.h"
#include "tests/support/bundletranslation.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "ui/optionsdialog.h"
#include "ui/showoptionsaction.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaProperty>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTranslator>

#include <memory>

// Every change signal of the settings, by setting name, so a test can tell exactly which settings
// a dialog staged.
class SettingSignals
{
public:
    // The spies count from here on, so this has to be built on the settings object the dialog uses
    // and after the test's own preparations, which would otherwise be reported as staged.
    explicit SettingSignals(FerrowSettings *settings)
    {
        const QMetaObject *meta = settings->metaObject();
        // Starting at propertyOffset() leaves out the properties inherited from base classes, such
        // as objectName.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (!property.hasNotifySignal())
                continue;
            // QSignalSpy expects the string the SIGNAL() macro produces, which is the signature
            // with a "2" in front.
            const QByteArray signal = QByteArray("2") + property.notifySignal().methodSignature();
            m_spies.emplace_back(QString::fromLatin1(property.name()),
                                 std::make_unique<QSignalSpy>(settings, signal.constData()));
        }
    }

    QStringList changed() const
    {
        QStringList names;
        for (const auto &spy : m_spies) {
            if (spy.second->count() > 0)
                names << spy.first;
        }
        // Sorted by name, so the result can be compared with a list whatever order the properties
        // are declared in.
        names.sort();
        return names;
    }

private:
    // The spies are held by pointer because a QSignalSpy, being a QObject, can be neither copied
    // nor moved within the vector.
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> m_spies;
};

// Dialogs get a plain pointer to m_settings, so a dialog has to be gone before reloadSettings() or
// cleanup() destroys the object it points to.
class TestOptionsDialog : public QObject
{
    Q_OBJECT

    std::unique_ptr<FerrowSettings> m_settings;

    // The two names have to select the same store that FerrowSettings reads and commits to, or the
    // tests would prepare and check a different one.
    static QSettings store() { return QSettings(QStringLiteral("Morvane"), QStringLiteral("Ferrow")); }

    static void writeStore(const QVariantMap &values)
    {
        QSettings s = store();
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            s.setValue(it.key(), it.value());
        // Written out before returning, so that a settings object built next starts from these
        // values.
        s.sync();
    }

    // A fresh settings object over the store as it is now, as the program builds one at start.
    void reloadSettings() { m_settings = std::make_unique<FerrowSettings>(); }

    // Serves both as the starting store and as the expectation for whatever a test did not change.
    // The boxes are stored partly on and partly off and the combo boxes hold different modes, so a
    // widget left unfilled or bound to the wrong setting can show up. Auto-start is absent because
    // it is not kept in this store.
    static QVariantMap diagnosticStore()
    {
        return {{"inDiagnosticMode", true},     {"appUpdateMode", "Never"},     {"bootUpdateMode", "Always"},
                {"trayUpdateMode", "Needed"},   {"mapPackUpdateMode", "Never"}, {"ebootUpdateMode", "Always"},
                {"willAutoDeleteLogs", false},  {"logToConsole", true},         {"logToFileMode", "Rolling"},
                {"isHttpServerEnabled", false}, {"serialWorkDelay", 35}};
    }

    // Does not return null: a wrong name or widget type ends the program with the name in the
    // message, so callers can use the result directly.
    template<typename T> static T *child(QWidget *dialog, const char *name)
    {
        T *widget = dialog->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }

    static void press(QWidget *dialog, const char *button) { child<QPushButton>(dialog, button)->click(); }

    // Changes one bound widget the way a user does: toggles a box, picks an item, types a number.
    static void edit(QWidget *dialog, const QString &widget, const QString &value)
    {
        // The lookup goes by name alone; the casts below then find the kind of widget.
        QWidget *target = child<QWidget>(dialog, widget.toLatin1().constData());
        if (auto *box = qobject_cast<QCheckBox *>(target)) {
            // A click toggles the box, so the value is ignored and the outcome depends on the
            // state before.
            box->click();
        } else if (auto *combo = qobject_cast<QComboBox *>(target)) {
            // A text that no item has gives index -1 and so clears the selection.
            combo->setCurrentIndex(combo->findText(value));
        } else if (auto *line = qobject_cast<QLineEdit *>(target)) {
            // The typed text replaces the selected one. An empty value types nothing and would
            // leave the old text standing, so a test that needs an empty field has to clear it
            // itself.
            line->selectAll();
            QTest::keyClicks(line, value);
        }
    }

private slots:
    void init()
    {
        // The old settings object goes first, then the store, the auto-start entry and the command
        // line are reset, and only then is a new object built. reloadSettings() has to come last
        // because a new object takes its values from the store and its overrides from the command
        // line.
        m_settings.reset();
        QSettings s = store();
        s.clear();
        s.sync();
        QFile::remove(StartupOption().entryPath());
        CommandLine::setCurrent(CommandLine());
        reloadSettings();
    }

    void cleanup()
    {
        // Windows go before the settings they point to. Dialogs that a test kept on the stack are
        // already destroyed by now and no longer in this list.
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows)
            delete window;
        m_settings.reset();
    }

    // The rule behind the binding of widgets to settings: the first three characters are dropped
    // and the next one is lowered, so "abcD" gives "d", while "abc" has nothing left. A widget
    // whose name does not follow it would not reach its setting.
    void settingNameFromWidget_data()
    {
        QTest::addColumn<QString>("objectName");
        QTest::addColumn<QString>("setting");
        QTest::newRow("the kind prefix goes, the next letter is lowered") << "chkIsHttpServerEnabled"
                                                                          << "isHttpServerEnabled";
        QTest::newRow("a line edit for a number") << "intSerialWorkDelay"
                                                  << "serialWorkDelay";
        QTest::newRow("a combo box") << "cmbEbootUpdateMode"
                                     << "ebootUpdateMode";
        QTest::newRow("four characters give one letter") << "abcD"
                                                         << "d";
        QTest::newRow("shorter names give nothing") << "abc"
                                                    << "";
    }

    void settingNameFromWidget()
    {
        QFETCH(QString, objectName);
        QFETCH(QString, setting);
        QObject widget;
        widget.setObjectName(objectName);
        QCOMPARE(OptionsDialog::settingNameFromWidget(&widget), setting);
    }

    // The hidden widgets are changed as well, even to a delay that would be refused in diagnostic
    // mode, to show that OK neither checks nor writes them.
    void outsideDiagnosticModeOnlyThePreferencesShowAndOnlyAutoStartIsWritten()
    {
        writeStore({{"appUpdateMode", "Never"}});
        reloadSettings();
        OptionsDialog dialog(nullptr, m_settings.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        QVERIFY(child<QGroupBox>(&dialog, "grpAppPrefences")->isVisible());
        QVERIFY(child<QPushButton>(&dialog, "btnOk")->isVisible());
        QVERIFY(child<QPushButton>(&dialog, "btnCancel")->isVisible());
        for (const char *group : {"grpUpdateSettings", "grpLogging", "grpInternal"})
            QVERIFY2(!child<QGroupBox>(&dialog, group)->isVisible(), group);
        // The diagnostic widgets were never filled from the settings.
        QCOMPARE(child<QComboBox>(&dialog, "cmbAppUpdateMode")->currentText(), QStringLiteral("Always"));
        QCOMPARE(child<QLineEdit>(&dialog, "intSerialWorkDelay")->text(), QString());

        // Staged only to build a second, complete dialog for comparing heights.
        m_settings->setInDiagnosticMode(true);
        OptionsDialog full(nullptr, m_settings.get());
        full.show();
        QVERIFY(QTest::qWaitForWindowExposed(&full));
        QVERIFY2(dialog.height() < full.height(),
                 qPrintable(QStringLiteral("%1 vs %2").arg(dialog.height()).arg(full.height())));
        // Takes the staged mode back; otherwise pressing OK on the first dialog would commit it
        // along with the rest.
        m_settings->rollback();

        SettingSignals staged(m_settings.get());
        QSignalSpy committed(m_settings.get(), &FerrowSettings::committed);
        edit(&dialog, "chkWillAutoStart", QString());
        edit(&dialog, "chkInDiagnosticMode", QString());
        edit(&dialog, "intSerialWorkDelay", "0");
        press(&dialog, "btnOk");

        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(staged.changed(), QStringList{"willAutoStart"});
        QCOMPARE(committed.count(), 1);
        // The choice is looked up in StartupOption, where it takes effect, and not in the store.
        QVERIFY(StartupOption().willAutoStart());
        QCOMPARE(store().value("appUpdateMode").toString(), QStringLiteral("Never"));
        // The box was ticked and a delay typed, yet neither key may appear in the store.
        QVERIFY(!store().contains("inDiagnosticMode"));
        QVERIFY(!store().contains("serialWorkDelay"));
    }

    void inDiagnosticModeEveryWidgetIsFilledFromTheStore()
    {
        writeStore(diagnosticStore());
        // Set before the dialog is built, because its box is filled from here and not from the
        // stored values.
        StartupOption().setWillAutoStart(true);
        reloadSettings();
        // Has to exist before the dialog, so that it also catches complaints made while the
        // widgets are filled.
        MessageCapture capture;
        OptionsDialog dialog(nullptr, m_settings.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        for (const char *group : {"grpAppPrefences", "grpUpdateSettings", "grpLogging", "grpInternal"})
            QVERIFY2(child<QGroupBox>(&dialog, group)->isVisible(), group);
        QVERIFY(child<QCheckBox>(&dialog, "chkWillAutoStart")->isChecked());
        QVERIFY(!child<QCheckBox>(&dialog, "chkWillAutoDeleteLogs")->isChecked());
        QVERIFY(child<QCheckBox>(&dialog, "chkLogToConsole")->isChecked());
        QVERIFY(!child<QCheckBox>(&dialog, "chkIsHttpServerEnabled")->isChecked());
        QVERIFY(child<QCheckBox>(&dialog, "chkInDiagnosticMode")->isChecked());
        QCOMPARE(child<QComboBox>(&dialog, "cmbAppUpdateMode")->currentText(), QStringLiteral("Never"));
        QCOMPARE(child<QComboBox>(&dialog, "cmbBootUpdateMode")->currentText(), QStringLiteral("Always"));
        QCOMPARE(child<QComboBox>(&dialog, "cmbTrayUpdateMode")->currentText(), QStringLiteral("Needed"));
        QCOMPARE(child<QComboBox>(&dialog, "cmbMapPackUpdateMode")->currentText(), QStringLiteral("Never"));
        QCOMPARE(child<QComboBox>(&dialog, "cmbEbootUpdateMode")->currentText(), QStringLiteral("Always"));
        QCOMPARE(child<QComboBox>(&dialog, "cmbLogToFileMode")->currentText(), QStringLiteral("Rolling"));
        QCOMPARE(child<QLineEdit>(&dialog, "intSerialWorkDelay")->text(), QStringLiteral("35"));
        // The texts are the very words kept in the store, and a stored value is matched to an item
        // by its text, so a renamed item would no longer match.
        const QStringList modes{"Always", "Never", "Needed"};
        for (const char *combo : {"cmbAppUpdateMode", "cmbBootUpdateMode", "cmbTrayUpdateMode", "cmbMapPackUpdateMode",
                                  "cmbEbootUpdateMode"}) {
            QComboBox *box = child<QComboBox>(&dialog, combo);
            QStringList items;
            for (int i = 0; i < box->count(); ++i)
                items << box->itemText(i);
            QCOMPARE(items, modes);
        }
        QCOMPARE(child<QComboBox>(&dialog, "cmbLogToFileMode")->count(), 2);
        QVERIFY2(!capture.contains(QStringLiteral("OptionsDialog:")), qPrintable(capture.messages().join('\n')));
    }

    // An empty widget name means that nothing is edited, and an empty setting name that nothing
    // may be staged. The last two rows enter the value already stored: 35 over 35 is no change.
    void okStagesOnlyWhatChangedThenCommits_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("nothing changed") << QString() << QString() << QString() << QVariant();
        QTest::newRow("an update mode picked") << "cmbBootUpdateMode"
                                               << "Needed"
                                               << "bootUpdateMode" << QVariant("Needed");
        QTest::newRow("the file logging mode picked") << "cmbLogToFileMode"
                                                      << "Never"
                                                      << "logToFileMode" << QVariant("Never");
        QTest::newRow("a box unticked") << "chkLogToConsole" << QString() << "logToConsole" << QVariant(false);
        QTest::newRow("a box ticked") << "chkIsHttpServerEnabled" << QString() << "isHttpServerEnabled"
                                      << QVariant(true);
        QTest::newRow("diagnostic mode switched off")
            << "chkInDiagnosticMode" << QString() << "inDiagnosticMode" << QVariant(false);
        QTest::newRow("a new delay typed") << "intSerialWorkDelay"
                                           << "250"
                                           << "serialWorkDelay" << QVariant(250);
        QTest::newRow("the same delay typed again") << "intSerialWorkDelay"
                                                    << "35" << QString() << QVariant();
        QTest::newRow("the same mode picked again") << "cmbAppUpdateMode"
                                                    << "Never" << QString() << QVariant();
    }

    void okStagesOnlyWhatChangedThenCommits()
    {
        QFETCH(QString, widget);
        QFETCH(QString, value);
        QFETCH(QString, setting);
        QFETCH(QVariant, stored);
        writeStore(diagnosticStore());
        reloadSettings();
        OptionsDialog dialog(nullptr, m_settings.get());
        dialog.show();
        SettingSignals staged(m_settings.get());
        QSignalSpy committed(m_settings.get(), &FerrowSettings::committed);

        if (!widget.isEmpty())
            edit(&dialog, widget, value);
        press(&dialog, "btnOk");

        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // OK commits exactly once, even when the dialog itself staged nothing.
        QCOMPARE(committed.count(), 1);
        QCOMPARE(staged.changed(), setting.isEmpty() ? QStringList() : QStringList{setting});
        // After the commit nothing may be left waiting that a later commit would write.
        QVERIFY(m_settings->pendingChanges().isEmpty());
        // Everything else in the store is as it was.
        QVariantMap expected = diagnosticStore();
        // Only the edited key gets a new expected value, so the loop also catches a write to one
        // of the other keys.
        if (!setting.isEmpty())
            expected.insert(setting, stored);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            QVariant converted;
            // A store may hand back a number or a truth value as text, so each value is converted
            // to the expected type before it is compared.
            QVERIFY(FerrowSettings::convertValue(store().value(it.key()), it.value().userType(), &converted));
            QCOMPARE(converted, it.value());
        }
    }

    void okCommitsChangesStagedElsewhereCommandLineOverridesIncluded()
    {
        // The command line is set before the settings are rebuilt, because the override is taken
        // in when the object is constructed.
        CommandLine::setCurrent(CommandLine({"-s:trayUpdateMode", "Never"}));
        reloadSettings();
        OptionsDialog dialog(nullptr, m_settings.get());
        // This setting was staged outside the dialog. The dialog is not in diagnostic mode and
        // does not write the tray mode itself, so both values reach the store only because OK
        // commits whatever is pending.
        m_settings->changeSetting(QStringLiteral("webServiceHost"), QStringLiteral("127.0.0.1:9"));
        press(&dialog, "btnOk");
        QCOMPARE(store().value("trayUpdateMode").toString(), QStringLiteral("Never"));
        QCOMPARE(store().value("webServiceHost").toString(), QStringLiteral("127.0.0.1:9"));
    }

    // The edits include a delay of 0, which OK would refuse; Cancel has to close without checking
    // it.
    void cancelWritesNothing()
    {
        writeStore(diagnosticStore());
        reloadSettings();
        OptionsDialog dialog(nullptr, m_settings.get());
        dialog.show();
        SettingSignals staged(m_settings.get());
        QSignalSpy committed(m_settings.get(), &FerrowSettings::committed);
        edit(&dialog, "chkWillAutoStart", QString());
        edit(&dialog, "cmbAppUpdateMode", "Always");
        edit(&dialog, "chkInDiagnosticMode", QString());
        edit(&dialog, "intSerialWorkDelay", "0");
        press(&dialog, "btnCancel");

        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isVisible());
        QCOMPARE(staged.changed(), QStringList());
        QCOMPARE(committed.count(), 0);
        QVERIFY(m_settings->pendingChanges().isEmpty());
        // The box was ticked, but the auto-start entry must not have been made.
        QVERIFY(!StartupOption().willAutoStart());
        QCOMPARE(store().value("appUpdateMode").toString(), QStringLiteral("Never"));
    }

    // A stored value that no item matches exactly (the word in lower case) must not be replaced by
    // the first item just because OK was pressed.
    void aStoredValueNoItemMatchesIsLeftAloneUntilTheUserPicks()
    {
        QVariantMap values = diagnosticStore();
        // Differs from the item "Needed" in its first letter only; the match is case-sensitive.
        values.insert("appUpdateMode", "needed");
        writeStore(values);
        reloadSettings();
        MessageCapture capture;
        {
            OptionsDialog dialog(nullptr, m_settings.get());
            // The warning is already there although the dialog was never shown, so the widgets are
            // filled in the constructor.
            QVERIFY(capture.contains(
                QStringLiteral("OptionsDialog: could not find value in combobox for value: \"needed\"")));
            // With no match nothing is selected. Were the first item left selected, OK would take
            // "Always" for a choice of the user.
            QCOMPARE(child<QComboBox>(&dialog, "cmbAppUpdateMode")->currentIndex(), -1);
            SettingSignals staged(m_settings.get());
            press(&dialog, "btnOk");
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QCOMPARE(staged.changed(), QStringList());
            QCOMPARE(store().value("appUpdateMode").toString(), QStringLiteral("needed"));
        }
        // Once the user picks an item, the odd value is replaced in the normal way.
        OptionsDialog again(nullptr, m_settings.get());
        edit(&again, "cmbAppUpdateMode", "Always");
        press(&again, "btnOk");
        QCOMPARE(store().value("appUpdateMode").toString(), QStringLiteral("Always"));
    }

    // Whole numbers from 1 to 1000 are accepted, both ends included; the rows 0 and 1001 lie just
    // outside.
    void serialWorkDelayBounds_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("zero would make the I/O thread spin") << "0" << false;
        QTest::newRow("a negative delay would stop its polling") << "-5" << false;
        QTest::newRow("past the upper bound") << "1001" << false;
        QTest::newRow("not a number") << "fast" << false;
        QTest::newRow("not a whole number") << "2.5" << false;
        QTest::newRow("emptied") << "" << false;
        QTest::newRow("the lower bound") << "1" << true;
        QTest::newRow("the upper bound") << "1000" << true;
    }

    void serialWorkDelayBounds()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        writeStore(diagnosticStore());
        reloadSettings();
        OptionsDialog dialog(nullptr, m_settings.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        SettingSignals staged(m_settings.get());
        QSignalSpy committed(m_settings.get(), &FerrowSettings::committed);
        auto *delay = child<QLineEdit>(&dialog, "intSerialWorkDelay");
        // Cleared by hand because the "emptied" row types nothing.
        delay->clear();
        QTest::keyClicks(delay, typed);
        // A second, valid change next to the delay: if OK staged settings one by one before
        // checking the delay, this one would slip through on a refusal.
        edit(&dialog, "chkLogToConsole", QString());
        press(&dialog, "btnOk");

        if (accepted) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(!dialog.refusal());
            QCOMPARE(store().value("serialWorkDelay").toInt(), typed.toInt());
            QCOMPARE(committed.count(), 1);
            return;
        }
        // Refused: the dialog stays open and says why; nothing is staged or committed.
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // press() has returned while the message is still up, so the message does not block and
        // can be examined here.
        QVERIFY(dialog.refusal());
        QVERIFY2(dialog.refusal()->text().contains(QStringLiteral("from 1 to 1000")),
                 qPrintable(dialog.refusal()->text()));
        QCOMPARE(staged.changed(), QStringList());
        QCOMPARE(committed.count(), 0);
        // Both values are still those of diagnosticStore(): the delay is 35 and console logging is
        // on.
        QCOMPARE(store().value("serialWorkDelay").toInt(), 35);
        QCOMPARE(store().value("logToConsole").toBool(), true);

        // Corrected, the same dialog goes through.
        dialog.refusal()->accept();
        delay->clear();
        QTest::keyClicks(delay, "40");
        press(&dialog, "btnOk");
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(store().value("serialWorkDelay").toInt(), 40);
        // The box toggled before the refusal kept its state, so its change goes through together
        // with the corrected delay.
        QCOMPARE(store().value("logToConsole").toBool(), false);
    }

    // The dialog was built outside diagnostic mode, so its diagnostic widgets were never filled.
    // If OK went by the mode at the time of pressing, it would write "Always" over "Never" and
    // find an empty delay.
    void diagnosticModeSwitchedOnWhileOpenWritesTheAutoStartBoxAlone()
    {
        writeStore({{"appUpdateMode", "Never"}, {"serialWorkDelay", 35}});
        reloadSettings();
        OptionsDialog dialog(nullptr, m_settings.get());
        dialog.show();
        // Switched on elsewhere (a second start's command line, the program's own URL).
        m_settings->setInDiagnosticMode(true);
        // Built after the mode was switched, so that this change does not count as one made by the
        // dialog.
        SettingSignals staged(m_settings.get());
        edit(&dialog, "chkWillAutoStart", QString());
        press(&dialog, "btnOk");

        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(staged.changed(), QStringList{"willAutoStart"});
        QCOMPARE(store().value("appUpdateMode").toString(), QStringLiteral("Never"));
        QCOMPARE(store().value("serialWorkDelay").toInt(), 35);
        // The mode was staged elsewhere and is committed with everything else that is pending.
        QCOMPARE(store().value("inDiagnosticMode").toBool(), true);
    }

    // The reverse case: the widgets were filled and one was edited, but the mode is off when OK is
    // pressed, so the edit is dropped. The auto-start box was not touched, so nothing is staged at
    // all.
    void diagnosticModeSwitchedOffWhileOpenWritesTheAutoStartBoxAlone()
    {
        writeStore(diagnosticStore());
        reloadSettings();
        OptionsDialog dialog(nullptr, m_settings.get());
        edit(&dialog, "cmbAppUpdateMode", "Always");
        m_settings->setInDiagnosticMode(false);
        SettingSignals staged(m_settings.get());
        press(&dialog, "btnOk");
        QCOMPARE(staged.changed(), QStringList());
        QCOMPARE(store().value("appUpdateMode").toString(), QStringLiteral("Never"));
        QCOMPARE(store().value("inDiagnosticMode").toBool(), false);
    }

    // In every language each update mode's label ends in a colon, as its siblings do.
    void everyUpdateModeLabelEndsInAColon_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"en", "de", "fr", "ja", "sv", "zh"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }

    void everyUpdateModeLabelEndsInAColon()
    {
        QFETCH(QString, language);
        QTranslator translator;
        QVERIFY(loadBundleTranslation(translator, language));
        // Installed just while the dialog is built, since that is when the labels get their texts.
        // It is removed before the checks, because a failing check leaves the method at once.
        QCoreApplication::installTranslator(&translator);
        OptionsDialog dialog(nullptr, m_settings.get());
        QCoreApplication::removeTranslator(&translator);
        const QList<QLabel *> labels = child<QGroupBox>(&dialog, "grpUpdateSettings")->findChildren<QLabel *>();
        // One label for each of the five update modes; the count keeps the loop from passing over
        // an empty list.
        QCOMPARE(labels.size(), 5);
        for (const QLabel *label : labels)
            QVERIFY2(label->text().endsWith(QLatin1Char(':')), qPrintable(label->text()));
    }

    void theDialogCannotBeResized()
    {
        writeStore(diagnosticStore());
        reloadSettings();
        OptionsDialog dialog(nullptr, m_settings.get());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Equal minimum and maximum sizes are what fixes the size of a window.
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
        QVERIFY(dialog.width() >= 341);
    }

    // Two triggers must give two separate dialogs, not bring the first one forward again.
    void showOptionsActionOpensANewDialogEachTime()
    {
        QAction *action = new ShowOptionsAction(QStringLiteral("Options"), this);
        action->trigger();
        action->trigger();
        QList<OptionsDialog *> dialogs;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<OptionsDialog *>(window))
                dialogs << dialog;
        }
        QCOMPARE(dialogs.size(), 2);
        QVERIFY(dialogs.at(0)->isVisible() && dialogs.at(1)->isVisible());
        // Which of the two is closed does not matter. It deletes itself once the event loop runs,
        // hence the QPointer and the repeated check; the other one is left to cleanup().
        QPointer<OptionsDialog> closed = dialogs.at(0);
        press(closed, "btnCancel");
        QTRY_VERIFY(closed.isNull());
        delete action;
    }
};

FERROW_TEST_MAIN(TestOptionsDialog)
#include "tst_optionsdialog.moc"
