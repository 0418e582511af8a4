/*
 * Checks the program's translations at two levels: the .ts sources are parsed as XML and compared
 * text by text, and compiled .qm files are installed as translators while real dialogs, menus and
 * message boxes are built and read back. The language list feeds both levels through shared data
 * functions, so one row per language runs through several tests. The windows under test borrow one
 * service manager that lives for the whole run. A translator must be installed before a window is
 * built, or events must be processed afterwards, for its texts to show up. The paths come from
 * environment variables, which must be set before the run.
 */
#include "core/ferrowsettings.h"
#include "core/logstore.h"
#include "core/servicemanager.h"
#include "tests/support/testmain.h"
#include "ui/aboutdialog.h"
#include "ui/ferrowtray.h"
#include "ui/ferrowtraymodel.h"
#include "ui/loggerview.h"
#include "ui/optionsdialog.h"
#include "ui/progressdialog.h"
#include "ui/transactionobservercontroller.h"
#include "ui/uiresources.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDomDocument>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QKeySequence>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>

#include <memory>

namespace {

// Each code is both the suffix of a .ts source and of a .qm file, so a language added here needs
// both before the tests pass.
const QStringList Languages{"en", "fr", "de", "ja", "sv", "zh"};
// Contexts that must be present in each language's .ts file. lupdate names a context after the
// class that marks the text, so renaming one of these classes means changing this list too.
const QStringList DialogContexts{"FerrowController", "FerrowTrayModel", "FerrowTray", "TransactionObserverController",
                                 "ProgressDialog",   "OptionsDialog",   "LoggerView", "AboutDialog"};

QString sourceDir()
{
    // An unset variable gives an empty string; the path then starts at /resources and readTs
    // reports that it cannot read the file.
    return qEnvironmentVariable("FERROW_SOURCE_DIR");
}
QString translationSource(const QString &language)
{
    return sourceDir() + QStringLiteral("/resources/translations/QtFerrow_%1.ts").arg(language);
}

struct TsMessage
{
    QString source;
    QString translation;
    // The type attribute of the translation element. It is empty for a finished entry and holds a
    // word such as "unfinished" or "obsolete" otherwise.
    QString type;
};

// The messages of a .ts file by context.
QMap<QString, QList<TsMessage>> readTs(const QString &path, QString *error)
{
    QMap<QString, QList<TsMessage>> contexts;
    QFile file(path);
    QDomDocument document;
    // Parsing also decodes XML entities, so an &amp; in the file arrives as a plain & and can be
    // compared with the text a widget shows.
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file, error)) {
        // setContent fills in the error only when parsing fails. A file that cannot be opened
        // leaves it empty, so a message is supplied here; callers tell failure from an empty file
        // by this string alone, and must pass it in empty.
        if (error->isEmpty())
            *error = QStringLiteral("cannot read %1").arg(path);
        return contexts;
    }
    for (QDomElement context = document.documentElement().firstChildElement(QStringLiteral("context"));
         !context.isNull(); context = context.nextSiblingElement(QStringLiteral("context"))) {
        const QString name = context.firstChildElement(QStringLiteral("name")).text();
        for (QDomElement message = context.firstChildElement(QStringLiteral("message")); !message.isNull();
             message = message.nextSiblingElement(QStringLiteral("message"))) {
            const QDomElement translation = message.firstChildElement(QStringLiteral("translation"));
            // Appending through operator[] merges several context elements of the same name into
            // one list. A missing child element or attribute reads as an empty string, so a
            // message without a translation element ends up with an empty translation.
            contexts[name].append({message.firstChildElement(QStringLiteral("source")).text(), translation.text(),
                                   translation.attribute(QStringLiteral("type"))});
        }
    }
    return contexts;
}

QStringList placeholders(const QString &text)
{
    QStringList found;
    // Matches a percent sign and one digit, so "%12" counts as "%1"; forms such as "%n" or "%L1"
    // are not seen.
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("%\\d")).globalMatch(text);
    while (it.hasNext())
        found << it.next().captured();
    // Sorting lets a translation reorder its placeholders while repeats still count: "%2 of %1"
    // and "%1: %2" both give %1, %2, but "%1 %1" does not equal "%1".
    found.sort();
    return found;
}

template<typename T> T *child(QWidget *window, const char *name)
{
    // Searches all descendants by object name and gives null when the name or the type does not
    // match. The tests dereference the result at once, so renaming a widget in a form means
    // renaming it here.
    return window->findChild<T *>(QString::fromLatin1(name));
}

} // namespace

// QTest runs the private slots in the order they are declared. A slot ending in _data supplies the
// rows for the slot of the same name without that ending, which then runs once per row.
class TestTranslations : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceManager> m_manager;

    // The translation the program loads for a language, from the bundle's Resources folder.
    static std::unique_ptr<QTranslator> loadTranslation(const QString &language)
    {
        // The caller owns the translator and must keep it alive while it is installed, because
        // installTranslator does not take ownership. Destroying a QTranslator also takes it out of
        // the application, which covers a test that returns early on a failed check.
        auto translator = std::make_unique<QTranslator>();
        const QString folder = qEnvironmentVariable("FERROW_BUNDLE_DIR") + QStringLiteral("/Resources/Translations/");
        if (!translator->load(QStringLiteral("QtFerrow_%1.qm").arg(language), folder))
            return nullptr;
        return translator;
    }

private slots:
    void initTestCase()
    {
        LogStore::Start();
        m_manager = std::make_unique<ServiceManager>();
    }

    void cleanup()
    {
        // Runs after each test function and each data row. Windows the tests keep on the stack are
        // gone by then, so this clears top-level widgets that something else left behind, which
        // would otherwise receive the next test's language changes. The list is a snapshot, so
        // deleting while looping over it does not disturb the loop.
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows)
            delete window;
    }

    // The log views and tray models get the manager as a raw pointer. They are local to the tests,
    // so none of them outlives this reset.
    void cleanupTestCase() { m_manager.reset(); }

    // Every text of the dialogs is translated in every language, keeps its placeholders, and
    // English keeps the source texts.
    void everyDialogTextIsTranslated_data()
    {
        QTest::addColumn<QString>("language");
        for (const QString &language : Languages)
            QTest::newRow(qPrintable(language)) << language;
    }

    void everyDialogTextIsTranslated()
    {
        QFETCH(QString, language);
        QString error;
        const auto contexts = readTs(translationSource(language), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const QString &context : DialogContexts) {
            QVERIFY2(contexts.contains(context), qPrintable(context));
            for (const TsMessage &message : contexts.value(context)) {
                const QString where = context + QStringLiteral(": ") + message.source.left(60);
                // A finished entry has no type, so unfinished entries fail here, and so do
                // obsolete ones still kept in the file.
                QVERIFY2(message.type.isEmpty(), qPrintable(where + QStringLiteral(" is ") + message.type));
                QVERIFY2(!message.translation.isEmpty(), qPrintable(where));
                QCOMPARE(placeholders(message.translation), placeholders(message.source));
                // English needs its translations filled in as copies of the source; leaving them
                // empty already fails above.
                if (language == QLatin1String("en"))
                    QCOMPARE(message.translation, message.source);
                // A shortcut letter stays a shortcut letter.
                if (!message.source.contains(QLatin1Char('<')))
                    QCOMPARE(message.translation.contains(QLatin1Char('&')), message.source.contains(QLatin1Char('&')));
            }
        }
        // Goes through all contexts of the file, not just the dialogs', because these two texts
        // must not be marked for translation anywhere.
        for (const auto &messages : contexts) {
            for (const TsMessage &message : messages) {
                QVERIFY2(message.source != QLatin1String(LoggerView::EverythingEntry), "the whole-log entry is a name");
                QVERIFY2(!message.source.startsWith(QLatin1String("Tavrins")), "the device list's title is a count");
            }
        }
    }

    // The translation sources hold exactly the texts that the code and the forms mark now:
    // lupdate over ui/ finds nothing new and nothing gone in the dialogs' contexts.
    void theTranslationSourcesAreUpToDate()
    {
        // The macro must expand to a string literal, so the path to lupdate is fixed at build
        // time. A missing tool fails the test instead of skipping it.
        const QString lupdate = QStringLiteral(FERROW_LUPDATE);
        if (lupdate.isEmpty() || !QFileInfo::exists(lupdate))
            QFAIL("lupdate is not installed (qttools5-dev-tools)");
        QTemporaryDir scratch;
        // lupdate merges into an existing .ts file. Writing to a new one in a temporary folder
        // gives just the texts marked now, with nothing carried over.
        const QString fresh = scratch.filePath(QStringLiteral("QtFerrow_xx.ts"));
        QProcess run;
        run.start(lupdate,
                  {QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none"),
                   sourceDir() + QStringLiteral("/ui"), QStringLiteral("-ts"), fresh});
        // Waits up to 60 seconds, and also gives false when the program could not be started.
        QVERIFY(run.waitForFinished(60000));
        QCOMPARE(run.exitCode(), 0);
        QString error;
        const auto found = readTs(fresh, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (const QString &language : Languages) {
            const auto committed = readTs(translationSource(language), &error);
            for (const QString &context : DialogContexts) {
                // Sorted lists rather than sets: the order in the file does not matter, but a
                // source text that occurs twice in a context must occur twice in both files.
                QStringList expected, present;
                for (const TsMessage &message : found.value(context))
                    expected << message.source;
                for (const TsMessage &message : committed.value(context))
                    present << message.source;
                expected.sort();
                present.sort();
                QCOMPARE(present, expected);
            }
        }
    }

    // As the program does when the system's country is Germany (LC_ALL=de_DE.UTF-8).
    void withTheGermanTranslationTheDialogsAreGerman()
    {
        QCOMPARE(QLocale(QStringLiteral("de_DE")).country(), QLocale::Germany);
        std::unique_ptr<QTranslator> german = loadTranslation(QStringLiteral("de"));
        QVERIFY(german);
        // Installed before any window is built, so the constructors already pick up the German
        // texts and no events need processing.
        QCoreApplication::installTranslator(german.get());

        OptionsDialog options;
        QCOMPARE(options.windowTitle(), QStringLiteral("Optionen"));
        QCOMPARE(child<QGroupBox>(&options, "grpAppPrefences")->title(), QStringLiteral("Einstellungen"));
        QCOMPARE(child<QCheckBox>(&options, "chkWillAutoStart")->text(),
                 QStringLiteral("Bei der Anmeldung automatisch starten"));
        QCOMPARE(child<QPushButton>(&options, "btnCancel")->text(), QStringLiteral("Abbrechen"));
        LoggerView view(m_manager.get());
        QCOMPARE(child<QLabel>(&view, "lblFilter")->text(), QStringLiteral("Suchen"));
        QCOMPARE(child<QPushButton>(&view, "btnFilter")->text(), QStringLiteral("&Markieren"));
        AboutDialog about;
        QCOMPARE(about.windowTitle(), QStringLiteral("Über Velotide Express"));
        QCOMPARE(child<QLabel>(&about, "lblTechnologiesLabel")->text(),
                 QStringLiteral("Velotide Express verwendet die folgenden Technologien:"));
        // The version line and the whole-log entry are not translated.
        QCOMPARE(child<QLabel>(&about, "lblVersion")->text().left(9), QStringLiteral("Version: "));
        QCOMPARE(child<QComboBox>(&view, "cmbContexts")->itemText(0), QStringLiteral("(Everything)"));

        // The tray's menu and balloons, and the progress window.
        FerrowSettings settings;
        FerrowTrayModel model(nullptr, m_manager.get(), &settings);
        FerrowTray tray(&model, nullptr, &settings);
        QStringList entries;
        for (QAction *action : tray.menu()->actions()) {
            // Separators have no text and would add empty entries to the list. The order of the
            // rest is part of the check.
            if (!action->isSeparator())
                entries << action->text();
        }
        QCOMPARE(entries,
                 (QStringList{"Tavrins (0)", "&Optionen", "&Datenordner öffnen", "D&iagnose", "Ü&ber", "B&eenden"}));
        QCOMPARE(tray.diagnosticsMenu()->actions().first()->text(), QStringLiteral("&Protokoll anzeigen"));
        ProgressDialog progress(7);
        QCOMPARE(child<QLabel>(&progress, "lblProgressText")->text(),
                 QStringLiteral("Trennen Sie Ihren Tavrin nicht ab."));
        QCOMPARE(TransactionObserverController::successText(), QStringLiteral("Der Tavrin ist fertig."));

        QCoreApplication::removeTranslator(german.get());
    }

    // A menu's mnemonics must differ, or the key opens one entry and never reaches the other.
    // English keeps its texts as they stand.
    void everyLanguagesMenuHasDistinctMnemonics_data() { everyDialogTextIsTranslated_data(); }
    void everyLanguagesMenuHasDistinctMnemonics()
    {
        QFETCH(QString, language);
        std::unique_ptr<QTranslator> translator = loadTranslation(language);
        QVERIFY(translator);
        QCoreApplication::installTranslator(translator.get());
        FerrowSettings settings;
        FerrowTrayModel model(nullptr, m_manager.get(), &settings);
        FerrowTray tray(&model, nullptr, &settings);
        // The menus are read after this. Qt posts the language change to top-level windows instead
        // of delivering it at once, so processing events here could turn the texts back to English
        // before they are checked.
        QCoreApplication::removeTranslator(translator.get());
        QStringList entries;
        for (QMenu *menu : {tray.menu(), tray.diagnosticsMenu()}) {
            // Starts empty for each menu, since a letter has to be unique only within the menu
            // that is open.
            QMap<QString, QString> byKey;
            for (QAction *action : menu->actions()) {
                // The list of handhelds is a name, not a command.
                if (action->isSeparator() || action->text().startsWith(QLatin1String("Tavrins")))
                    continue;
                entries << action->text();
                // Gives a key such as "Alt+O" for "&Options", and an empty string for a text
                // without a mnemonic.
                const QString key = QKeySequence::mnemonic(action->text()).toString();
                QVERIFY2(!key.isEmpty(), qPrintable(action->text()));
                // English is exempt because "&Options" and "&Open Data Folder" both give Alt+O.
                if (language != QLatin1String("en")) {
                    QVERIFY2(
                        !byKey.contains(key),
                        qPrintable(QStringLiteral("%1 and %2 share %3").arg(byKey.value(key), action->text(), key)));
                }
                byKey.insert(key, action->text());
            }
        }
        if (language == QLatin1String("en")) {
            // The main menu's entries come first and the diagnostics submenu's one entry last,
            // following the loop over the two menus.
            QCOMPARE(
                entries,
                (QStringList{"&Options", "&Open Data Folder", "&Diagnostics", "&About", "&Exit", "Show &Log Output"}));
        }
    }

    // Qt's own buttons speak the program's language: their texts come from the system's Qt
    // translations, which the program loads beside its own.
    void qtsOwnButtonsSpeakTheLanguage_data()
    {
        QTest::addColumn<QString>("language");
        // The order must match the order in which the test collects the button texts.
        QTest::addColumn<QStringList>("buttons"); // Yes, No, Cancel
        QTest::newRow("German") << "de" << QStringList{"&Ja", "&Nein", "Abbrechen"};
        QTest::newRow("French") << "fr" << QStringList{"&Oui", "&Non", "Annuler"};
        QTest::newRow("Japanese") << "ja"
                                  << QStringList{QStringLiteral("はい(&Y)"), QStringLiteral("いいえ(&N)"),
                                                 QStringLiteral("キャンセル")};
        QTest::newRow("Chinese") << "zh"
                                 << QStringList{QStringLiteral("是(&Y)"), QStringLiteral("否(&N)"),
                                                QStringLiteral("取消")};
    }
    void qtsOwnButtonsSpeakTheLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, buttons);
        QTranslator qt;
        // Loads Qt's own catalogue, not the program's. The failure message names the folder
        // searched, since the cause is usually a package that is not installed.
        QVERIFY2(UiResources::loadQtTranslation(&qt, language),
                 qPrintable(QStringLiteral("no Qt translation for %1 in %2 (scripts/install-deps.sh installs them)")
                                .arg(language, UiResources::qtTranslationsFolder())));
        QCoreApplication::installTranslator(&qt);
        QMessageBox box;
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        // The texts are copied before the translator is removed, so a failed comparison cannot
        // leave it installed for the next row.
        const QStringList shown{box.button(QMessageBox::Yes)->text(), box.button(QMessageBox::No)->text(),
                                box.button(QMessageBox::Cancel)->text()};
        QCoreApplication::removeTranslator(&qt);
        QCOMPARE(shown, buttons);
    }

    void everyLanguageLoads_data() { everyDialogTextIsTranslated_data(); }

    void everyLanguageLoads()
    {
        QFETCH(QString, language);
        std::unique_ptr<QTranslator> translator = loadTranslation(language);
        QVERIFY(translator);
        // A .qm file can load and still contain no messages, so loading alone proves little.
        QVERIFY(!translator->isEmpty());
        QCoreApplication::installTranslator(translator.get());
        AboutDialog about;
        const QString description = child<QLabel>(&about, "lblDescription")->text();
        QVERIFY(description.contains(QStringLiteral("Velotide Express")));
        // Compares two truth values: the description must equal the English text for "en" and
        // differ from it for every other language. A text missing from a .qm file falls back to
        // its English source and fails here.
        QCOMPARE(description == QStringLiteral("Velotide Express allows your Tavrin to talk with the Pelgrid website."),
                 language == QLatin1String("en"));
        QCoreApplication::removeTranslator(translator.get());
    }

    // A translation installed while the windows are open reaches the options and the log
    // windows; the About box keeps the texts it was built with.
    void aTranslationInstalledLaterRetranslatesAllButTheAboutBox()
    {
        // Everything is built before the translator is loaded, so the windows start with their
        // English source texts.
        OptionsDialog options;
        LoggerView view(m_manager.get());
        AboutDialog about;
        ProgressDialog progress(3);
        FerrowSettings settings;
        FerrowTrayModel model(nullptr, m_manager.get(), &settings);
        FerrowTray tray(&model, nullptr, &settings);
        options.show();
        view.show();
        about.show();
        progress.show();

        std::unique_ptr<QTranslator> swedish = loadTranslation(QStringLiteral("sv"));
        QVERIFY(swedish);
        QCoreApplication::installTranslator(swedish.get());
        // The language change waits in the event queue for each window; without this call the
        // checks would still read the old texts.
        QCoreApplication::processEvents();
        QCOMPARE(options.windowTitle(), QStringLiteral("Alternativ"));
        QCOMPARE(child<QPushButton>(&options, "btnCancel")->text(), QStringLiteral("Avbryt"));
        QCOMPARE(child<QPushButton>(&view, "pushButtonDone")->text(), QStringLiteral("&Klar"));
        QCOMPARE(child<QLabel>(&view, "lblContext")->text(), QStringLiteral("Kontext"));
        QCOMPARE(child<QComboBox>(&view, "cmbContexts")->itemText(0), QStringLiteral("(Everything)"));
        QCOMPARE(about.windowTitle(), QStringLiteral("About Velotide Express"));
        QCOMPARE(child<QLabel>(&progress, "lblProgressText")->text(), QStringLiteral("Koppla inte från din Tavrin."));
        // The number given to the constructor must survive, although retranslating a form sets its
        // label texts again.
        QCOMPARE(child<QLabel>(&progress, "lblTIDValue")->text(), QStringLiteral("3"));
        QCOMPARE(tray.diagnosticsMenu()->title(), QStringLiteral("D&iagnostik"));

        QCoreApplication::removeTranslator(swedish.get());
        // With no translator left, the texts fall back to the sources. This change is queued too
        // and needs its own round of events.
        QCoreApplication::processEvents();
        QCOMPARE(options.windowTitle(), QStringLiteral("Options"));
        QCOMPARE(child<QLabel>(&progress, "lblProgressText")->text(), QStringLiteral("Do not unplug your Tavrin."));
        QCOMPARE(child<QLabel>(&view, "lblContext")->text(), QStringLiteral("Context"));
    }
};

// A class with Q_OBJECT defined in a .cpp file needs moc's output included in that same file,
// after the class; without it the build fails at link time.
FERROW_TEST_MAIN(TestTranslations)
#include "tst_translations.moc"
