/*
 * Drives a TransactionObserverController with fake transaction controllers and checks the progress
 * windows it opens for them. A typical test registers a controller, opens its window by making the
 * controller want an observer, then adds steps, results or progress and ends the transaction; the
 * observer has to carry these changes to the right window's bar, texts and warning sign. Before
 * each test init() makes a new observer with a fixed screen area, and cleanup() deletes the
 * windows left over, so that neither windows nor positions carry over.
 */
#include "tests/support/bundletranslation.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "tests/ui/transactionfixture.h"
#include "transactions/model/transactionoutcome.h"
#include "ui/progressdialog.h"
#include "ui/transactionobservercontroller.h"

#include <QLabel>
#include <QProgressBar>
#include <QTranslator>

#include <memory>

using Parameters = QList<QPair<QString, QString>>;
// Test data columns are kept as QVariants, which needs the type declared. The alias is there
// because the commas of the full type would split the macro's arguments.
Q_DECLARE_METATYPE(Parameters)

// A step of a transaction's plan: its parameters and results, and whether it is the current one.
struct PlannedStep
{
    TransactionStep::StepTypeEnum type;
    Parameters parameters;
    Parameters results;
    // addSteps() makes each flagged step current in turn, so the last flagged one wins; a plan may
    // also flag none.
    bool current;
};
using Plan = QList<PlannedStep>;
Q_DECLARE_METATYPE(Plan)

class TestTransactionObserverController : public QObject
{
    Q_OBJECT

    std::unique_ptr<TransactionObserverController> m_observer;
    // The screen area the observer is given. The lambda set in init() reads it when called, so a
    // test can change it before it opens windows.
    QRect m_area;

    static QString finishText(ProgressDialog *dialog) { return dialog->findChild<QLabel *>("lblFinishText")->text(); }
    // isVisible() is true only while the window itself is shown too, so ask this of an open
    // window, not of one that has closed.
    static bool showsWarning(ProgressDialog *dialog)
    {
        return dialog->findChild<QLabel *>("lblFinishError")->isVisible();
    }
    static int progress(ProgressDialog *dialog) { return dialog->findChild<QProgressBar *>("progress")->value(); }
    static QString progressText(ProgressDialog *dialog)
    {
        return dialog->findChild<QLabel *>("lblProgressText")->text();
    }

    // The controller must be registered already. The lookup follows the wish at once, so the
    // window has to open inside wantObserver() and not later from the event loop.
    ProgressDialog *openWindow(FakeTransactionController &controller)
    {
        controller.wantObserver(true);
        return m_observer->progressDialog(&controller);
    }
    static void addSteps(FakeTransactionController &controller, const Plan &plan)
    {
        for (const PlannedStep &planned : plan) {
            TransactionStep *step = controller.addPlannedStep(planned.type, planned.parameters);
            step->setStepResults(FakeTransactionController::keyValues(planned.results));
            if (planned.current)
                controller.transaction()->setCurrentStep(step);
        }
    }

private slots:
    void cleanupTestCase() { TransactionFixture::release(); }
    void init()
    {
        // Set again for each test, as arrangement() changes it; fixed numbers keep the window
        // positions independent of the real screen.
        m_area = QRect(0, 0, 1280, 1000);
        m_observer = std::make_unique<TransactionObserverController>(nullptr);
        m_observer->setAvailableAreaSource([this]() { return m_area; });
    }
    void cleanup()
    {
        // Windows showing an outcome would otherwise stay up for their close delay and reach into
        // the next test. The observer must exist here, as it is asked for the list without a null
        // check.
        for (ProgressDialog *dialog : m_observer->progressDialogs())
            delete dialog;
        m_observer.reset();
    }

    // The rows keep two rules apart. A transaction has failed if its Stop step has a key starting
    // with failurecode, in whatever case, or if it has no Stop step. The codes shown are picked
    // more strictly and from the earlier steps too: the key has to contain Failure or Warning in
    // just that case.
    void outcomes_data()
    {
        QTest::addColumn<Parameters>("earlier");
        QTest::addColumn<bool>("withStop");
        QTest::addColumn<Parameters>("stop");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("failed");
        const QString ok = QStringLiteral("Tavrin finished working.");
        const QString codes = QStringLiteral("Tavrin finished working, but\r\nan error has occurred.\r\n");
        QTest::newRow("stop step without parameters") << Parameters{} << true << Parameters{} << ok << false;
        // Ended before reaching a Stop step: aborted, whatever its steps say.
        QTest::newRow("no stop step") << Parameters{{"FailureCode", "E1"}} << false << Parameters{} << codes + "E1"
                                      << true;
        // The key marks the failure but is not listed because of its case, so the text ends after
        // the sentence with no code.
        QTest::newRow("lower-case failurecode only")
            << Parameters{} << true << Parameters{{"failurecode", "E9"}} << codes << true;
        // Both keys count as a failure, but only FailureCode matches the case for listing: E4 is
        // shown and E3 is not.
        QTest::newRow("any case, anything after the prefix")
            << Parameters{} << true << Parameters{{"FAILURECODE_2", "E3"}, {"FailureCode", "E4"}} << codes + "E4"
            << true;
        // Codes keep the order in which they first appear: E1 and W2 from the earlier step, then
        // the Stop step's E1 is dropped as a repeat and E5 follows.
        QTest::newRow("a code repeated across steps")
            << Parameters{{"FailureReason", "E1"}, {"StepWarning", "W2"}} << true
            << Parameters{{"FailureCode", "E1"}, {"FailureCode2", "E5"}} << codes + "E1\r\nW2\r\nE5" << true;
        QTest::newRow("Failure not at the key's start: listed, but no failure by itself")
            << Parameters{{"LastFailure", "E7"}} << true << Parameters{{"LastFailure", "E7"}} << ok << false;
        QTest::newRow("failure and warning in other cases are not listed")
            << Parameters{{"failure", "x"}, {"WARNING", "y"}} << true << Parameters{{"FailureCode", "E2"}}
            << codes + "E2" << true;
        QTest::newRow("missing key and value")
            << Parameters{{"", ""}} << true << Parameters{{"FailureCode", ""}} << codes << true;
    }
    void outcomes()
    {
        QFETCH(Parameters, earlier);
        QFETCH(bool, withStop);
        QFETCH(Parameters, stop);
        QFETCH(QString, expected);
        QFETCH(bool, failed);

        MessageCapture log;
        FakeTransactionController controller(31);
        m_observer->registerTransactionController(&controller);
        ProgressDialog *dialog = openWindow(controller);
        QVERIFY(dialog);
        controller.addStep(TransactionStep::GetTavrinStatus, earlier);
        if (withStop)
            controller.addStep(TransactionStep::Stop, stop);
        // A Stop step alone brings no outcome; that waits for the transaction to finish.
        QVERIFY(!dialog->hasOutcome());
        controller.finish();
        QVERIFY(dialog->hasOutcome());
        QCOMPARE(finishText(dialog), expected);
        QCOMPARE(showsWarning(dialog), failed);
        QCOMPARE(TransactionOutcome::of(controller.transaction()).failed, failed);
        QCOMPARE(log.contains("no stop step found for transaction: 31"), !withStop);
    }

    // A local plan keeps its own Stop step when a later step fails and appends one with the
    // codes; an abort ends on whatever step ran. The step the transaction ended on decides.
    void endsOnTheStepItEndedOn_data()
    {
        QTest::addColumn<Plan>("plan");
        QTest::addColumn<QString>("codes"); // null: success
        const auto load = TransactionStep::LoadMapPackToTavrin;
        const auto stop = TransactionStep::Stop;
        // DTW_006 stands in the load's results and again in the appended Stop step, and is
        // expected once.
        QTest::newRow("a load fails after the plan's Stop step")
            << Plan{{load, {}, {{"errorCode0", "DTW_006"}}, false},
                    {stop, {}, {}, false},
                    {stop, {{"FailureCode0", "DTW_006"}}, {}, true}}
            << "DTW_006";
        QTest::newRow("the plan's own Stop step reached")
            << Plan{{load, {}, {}, false}, {stop, {}, {}, true}} << QString();
        QTest::newRow("a remote transaction's one Stop step with a code")
            << Plan{{TransactionStep::GetTavrinStatus, {}, {}, false}, {stop, {{"FailureCode0", "TMS_4"}}, {}, true}}
            << "TMS_4";
        // A failed step is a failure whatever the service ends with; its own code joins the step's.
        QTest::newRow("the service's Stop with its own code after a failed load")
            << Plan{{load, {}, {{"errorCode0", "DTW_008"}}, false}, {stop, {{"FailureCode0", "TMS_4"}}, {}, true}}
            << "DTW_008,TMS_4";
        QTest::newRow("the service's plain Stop after a failed load")
            << Plan{{load, {}, {{"errorCode0", "CTS_022"}}, false}, {stop, {}, {}, true}} << "CTS_022";
        // The current step is the load, so the planned Stop step, though it carries no code, does
        // not turn this into a success. Of the load's results errorCode0 is shown and detail is
        // not.
        QTest::newRow("aborted during the load, its Stop step planned")
            << Plan{{load, {}, {{"errorCode0", "CGN_007"}, {"detail", "x"}}, true}, {stop, {}, {}, false}} << "CGN_007";
        QTest::newRow("aborted before any step") << Plan{} << "";
        // The later Stop step, with E2, decides. Taking the first one, which has no code, would
        // report a success.
        QTest::newRow("no current step: the last Stop step stands for it")
            << Plan{{stop, {}, {}, false}, {stop, {{"FailureCode0", "E2"}}, {}, false}} << "E2";
    }
    void endsOnTheStepItEndedOn()
    {
        QFETCH(Plan, plan);
        QFETCH(QString, codes);
        FakeTransactionController controller(32);
        m_observer->registerTransactionController(&controller);
        ProgressDialog *dialog = openWindow(controller);
        addSteps(controller, plan);
        // The flag alone: the script says it has ended before (or without) emitting finished.
        controller.transaction()->setFinished(true);
        QVERIFY(dialog->hasOutcome());
        // Null codes stand for success. A failure without codes needs a string that is empty but
        // not null, so isNull() is asked and not isEmpty().
        QCOMPARE(showsWarning(dialog), !codes.isNull());
        QStringList lines;
        // A row names bare codes and codeLine() adds the sentence where there is one, so
        // DTW_008,TMS_4 turns into two lines in that order.
        for (const QString &code : codes.split(',', Qt::SkipEmptyParts))
            lines.append(TransactionObserverController::codeLine(controller.transaction(), code));
        QCOMPARE(finishText(dialog),
                 codes.isNull() ? TransactionObserverController::successText()
                                : TransactionObserverController::failureText(lines));
    }

    // The window used to show "Codes: CTS_022" alone. Each code comes with the sentence the user
    // reads in the log: the one its failed step carried, values filled in, else the error
    // table's; a code the table does not know, or whose sentence wants values no step gave,
    // stands alone.
    void eachCodeComesWithItsSentence_data()
    {
        QTest::addColumn<Plan>("plan");
        QTest::addColumn<QStringList>("lines");
        const auto load = TransactionStep::LoadMapPackToTavrin;
        const auto stop = TransactionStep::Stop;
        const QString several =
            QStringLiteral("2 Tavrin devices are connected (SIM1, SIM2). Leave one Tavrin connected "
                           "and try again.");
        QTest::newRow("the failed step's own sentence, its values filled in")
            << Plan{{load, {}, {{"errorCode0", "CTS_021"}, {"errorText0", several}}, false},
                    {stop, {{"FailureCode0", "CTS_021"}}, {}, true}}
            << QStringList{"CTS_021: " + several};
        QTest::newRow("the error table's sentence when no step carried one")
            << Plan{{load, {}, {{"errorCode0", "CTS_022"}}, false}, {stop, {{"FailureCode0", "CTS_022"}}, {}, true}}
            << QStringList{"CTS_022: No Tavrin is connected. Connect your Tavrin and try again."};
        QTest::newRow("a table sentence that wants values no step gave: the code alone")
            << Plan{{stop, {{"FailureCode0", "CTS_023"}}, {}, true}} << QStringList{"CTS_023"};
        QTest::newRow("a code of the web service, unknown to the table: the code alone")
            << Plan{{stop, {{"FailureCode0", "TMS_4"}}, {}, true}} << QStringList{"TMS_4"};
        // The digit ties a text to its code: errorCode1 takes errorText1, while errorText0 has no
        // errorCode0 beside it and is left out. CTS_022 comes once although the Stop step repeats
        // it.
        QTest::newRow("a sentence goes with the code of its own result")
            << Plan{{load, {}, {{"errorCode1", "CTS_022"}, {"errorText0", "not this"}, {"errorText1", "this"}}, false},
                    {stop, {{"FailureCode0", "CTS_022"}, {"FailureCode1", "TMS_4"}}, {}, true}}
            << QStringList{"CTS_022: this", "TMS_4"};
    }

    void eachCodeComesWithItsSentence()
    {
        QFETCH(Plan, plan);
        QFETCH(QStringList, lines);
        MessageCapture log;
        FakeTransactionController controller(35);
        m_observer->registerTransactionController(&controller);
        ProgressDialog *dialog = openWindow(controller);
        addSteps(controller, plan);
        controller.transaction()->setFinished(true);
        QVERIFY(showsWarning(dialog));
        QCOMPARE(finishText(dialog),
                 QStringLiteral("Tavrin finished working, but\r\nan error has occurred.\r\n") + lines.join("\r\n"));
        // Said in the log once, on one line, however often the window is updated.
        controller.transaction()->setFinished(true);
        controller.finish();
        // The logged form has a bar in place of each line break. The count of 1 covers the first
        // time the flag was set, its repetition and finish().
        QCOMPARE(log.count("TransactionObserverController: transaction 35 shows: Tavrin finished working, but | an "
                           "error has occurred. | "
                           + lines.join(" | ")),
                 1);
    }

    // The script may mark the transaction finished and write the codes it ended with after.
    // The window wraps its text itself: a translation breaks a line only before the codes, each
    // on a line of its own, or the wrapped text left a word alone on a line.
    void translatedFailureTextsBreakOnlyBeforeTheCodes_data()
    {
        QTest::addColumn<QString>("language");
        for (const char *language : {"de", "fr", "ja", "sv", "zh"})
            QTest::newRow(language) << QString::fromLatin1(language);
    }

    void translatedFailureTextsBreakOnlyBeforeTheCodes()
    {
        QFETCH(QString, language);
        QTranslator translator;
        QVERIFY(loadBundleTranslation(translator, language));
        // Installed around this one call only, since the other tests compare English text.
        QCoreApplication::installTranslator(&translator);
        const QString text = TransactionObserverController::failureText({"CCO_014", "DTW_006"});
        QCoreApplication::removeTranslator(&translator);
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        // One line for the sentence and two for the codes. The English text has a break inside its
        // sentence and would give 4 lines, so a text left untranslated fails here too.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.mid(1), (QStringList{"CCO_014", "DTW_006"}));
    }

    void codesWrittenAfterTheFlagAreShown()
    {
        FakeTransactionController controller(33);
        m_observer->registerTransactionController(&controller);
        ProgressDialog *dialog = openWindow(controller);
        TransactionStep *load = controller.addStep(TransactionStep::LoadMapPackToTavrin);
        controller.transaction()->setFinished(true);
        // The flag alone already shows a failure, without codes, because the transaction ended on
        // the load and not on a Stop step. The results written below have to change the text of a
        // window that already has its outcome.
        QCOMPARE(finishText(dialog), TransactionObserverController::failureText({}));
        load->setStepResults(FakeTransactionController::keyValues({{"errorCode0", "CGN_007"}}));
        QCOMPARE(finishText(dialog), TransactionObserverController::failureText({"CGN_007"}));
        load->setStepResults(FakeTransactionController::keyValues(
            {{"errorCode0", "CGN_007"}, {"errorText0", "Web request failed with error code 404 and message 'x'"}}));
        QCOMPARE(finishText(dialog),
                 TransactionObserverController::failureText(
                     {"CGN_007: Web request failed with error code 404 and message 'x'"}));
        // A Stop step with the codes appended after the flag is the step it ended on.
        FakeTransactionController other(34);
        m_observer->registerTransactionController(&other);
        ProgressDialog *otherWindow = openWindow(other);
        other.addStep(TransactionStep::GetTavrinStatus);
        other.transaction()->setFinished(true);
        // The window has its outcome by now. This step takes over from the status step as the one
        // that decides, and its code has to appear.
        other.addStep(TransactionStep::Stop, {{"FailureCode0", "E8"}});
        QCOMPARE(finishText(otherWindow), TransactionObserverController::failureText({"E8"}));
    }

    // The allocator hands a gone controller's address to the next one; while the gone one's
    // window still shows its outcome, the new one must get a window of its own.
    void aControllerAtAGoneOnesAddressGetsItsWindow()
    {
        // Building both controllers in one buffer makes the reuse of the address certain, where
        // new and delete would leave it to chance. The buffer is not heap memory, so the objects
        // are ended by an explicit destructor call and never by delete.
        alignas(FakeTransactionController) unsigned char place[sizeof(FakeTransactionController)];
        auto *gone = new (place) FakeTransactionController(40);
        m_observer->registerTransactionController(gone);
        QPointer<ProgressDialog> goneWindow = openWindow(*gone);
        gone->addStep(TransactionStep::Stop);
        gone->finish();
        // From here on the observer must not take this address for the old controller any more,
        // although the old window stays up.
        gone->~FakeTransactionController();
        QVERIFY(goneWindow);

        auto *next = new (place) FakeTransactionController(41);
        QCOMPARE(static_cast<void *>(next), static_cast<void *>(gone));
        MessageCapture log;
        m_observer->registerTransactionController(next);
        ProgressDialog *window = openWindow(*next);
        QVERIFY(window);
        QVERIFY(window != goneWindow);
        QCOMPARE(window->transactionId(), 41);
        QVERIFY(!window->hasOutcome());
        QCOMPARE(m_observer->progressDialogs().size(), 2);
        QVERIFY(!log.contains("already"));
        // Progress arriving in the new window shows that the observer listens to the new
        // controller, not just that a window was opened.
        next->addStep(TransactionStep::GetUserData)->setStepProgress(55);
        QCOMPARE(progress(window), 55);
        next->~FakeTransactionController();
    }

    void progressFollowsTheCurrentStep()
    {
        FakeTransactionController controller(5);
        m_observer->registerTransactionController(&controller);
        ProgressDialog *dialog = openWindow(controller);
        QCOMPARE(progress(dialog), 0);
        TransactionStep *first = controller.addStep(TransactionStep::GetTavrinStatus);
        first->setStepProgress(40);
        QCOMPARE(progress(dialog), 40);
        // The added step becomes the current one, so from here on the bar belongs to it.
        TransactionStep *second = controller.addStep(TransactionStep::GetUserData);
        second->setStepProgress(70);
        QCOMPARE(progress(dialog), 70);
        // An earlier step still reports; the bar shows the current step's progress.
        first->setStepProgress(90);
        QCOMPARE(progress(dialog), 70);
    }

    // A transaction queued behind another on the same handheld says it waits, and stops saying so
    // once its step runs.
    void aWaitingStepSaysItWaits()
    {
        FakeTransactionController controller(6);
        m_observer->registerTransactionController(&controller);
        ProgressDialog *dialog = openWindow(controller);
        QCOMPARE(progressText(dialog), QStringLiteral("Do not unplug your Tavrin."));
        TransactionStep *step = controller.addStep(TransactionStep::GetTavrinStatus);
        step->setStepStatus(TransactionStep::Waiting);
        QCOMPARE(progressText(dialog), QStringLiteral("Waiting for your Tavrin."));
        step->setStepStatus(TransactionStep::Processing);
        QCOMPARE(progressText(dialog), QStringLiteral("Do not unplug your Tavrin."));
        // The wait is told by the step that is current now, so the text has to change again when a
        // later step waits.
        TransactionStep *next = controller.addStep(TransactionStep::GetUserData);
        next->setStepStatus(TransactionStep::Waiting);
        QCOMPARE(progressText(dialog), QStringLiteral("Waiting for your Tavrin."));
    }

    void windowRequests()
    {
        MessageCapture log;
        FakeTransactionController controller(8);
        // Done before registration, when the observer cannot hear of it, so registering has to ask
        // the controller for its wish.
        controller.wantObserverQuietly(true);
        // Already wanting an observer: the window opens during registration.
        m_observer->registerTransactionController(&controller);
        ProgressDialog *dialog = m_observer->progressDialog(&controller);
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        controller.wantObserver(true);
        QCOMPARE(m_observer->progressDialogs().size(), 1);
        QVERIFY(log.contains(
            "TransactionObserverController: a progress dialog for transaction already exists. Transaction Id: 8"));
        // A wish withdrawn closes nothing.
        controller.wantObserver(false);
        QCOMPARE(m_observer->progressDialog(&controller), dialog);

        // The flag the signal carries is not believed: the controller is asked.
        FakeTransactionController other(9);
        m_observer->registerTransactionController(&other);
        // The signal says true while the controller's own wish was not set, so no window may open.
        emit other.needsObserverChanged(true);
        QVERIFY(!m_observer->progressDialog(&other));
    }

    void alreadyFinishedShowsItsOutcomeAtOnce()
    {
        FakeTransactionController controller(4);
        // The end comes before registration, so the observer gets no signal of it. The window has
        // to take its state from the transaction when it opens.
        controller.addStep(TransactionStep::Stop);
        controller.transaction()->setFinished(true);
        m_observer->registerTransactionController(&controller);
        ProgressDialog *dialog = openWindow(controller);
        QVERIFY(dialog->hasOutcome());
        QCOMPARE(finishText(dialog), QStringLiteral("Tavrin finished working."));
    }

    void twoControllersWithOneId()
    {
        // An id can occur twice, so the observer has to tell windows apart by their controller;
        // looking them up by id would mix progress and outcome of the two.
        FakeTransactionController local(3), remote(3);
        m_observer->registerTransactionController(&local);
        m_observer->registerTransactionController(&remote);
        ProgressDialog *localWindow = openWindow(local);
        ProgressDialog *remoteWindow = openWindow(remote);
        QVERIFY(localWindow && remoteWindow && localWindow != remoteWindow);
        QCOMPARE(remoteWindow->transactionId(), 3);
        remote.addStep(TransactionStep::GetUserData)->setStepProgress(60);
        QCOMPARE(progress(remoteWindow), 60);
        QCOMPARE(progress(localWindow), 0);
        local.addStep(TransactionStep::Stop, {{"FailureCode", "E1"}});
        local.finish();
        QVERIFY(showsWarning(localWindow));
        QVERIFY(!remoteWindow->hasOutcome());

        QCOMPARE(m_observer->activeTransactionCount(), 1);
        // Read as a property the value is a bool saying whether any transaction is active, while
        // the method of the same name returns the number.
        QCOMPARE(m_observer->property("activeTransactionCount"), QVariant(true));
        remote.setActive(false);
        QCOMPARE(m_observer->property("activeTransactionCount"), QVariant(false));
    }

    // A controller that goes before its transaction is marked finished must not leave its
    // always-on-top window behind for good.
    void controllerGoneBeforeItsOutcome()
    {
        // Milliseconds, set before the window opens and short enough for it to go well inside the
        // 5 s allowed below.
        m_observer->setCloseDelay(300);
        auto *controller = new FakeTransactionController(12);
        m_observer->registerTransactionController(controller);
        QPointer<ProgressDialog> dialog = openWindow(*controller);
        controller->addStep(TransactionStep::GetUserData)->setStepProgress(30);
        // Deleted without finish() or the finished flag, so the observer itself has to give the
        // window an outcome, and it has to be a failure.
        delete controller;
        QVERIFY(dialog);
        QVERIFY(dialog->hasOutcome());
        QVERIFY(showsWarning(dialog));
        // No step gave a code, so the text stops right after the sentence's line break.
        QCOMPARE(finishText(dialog), QStringLiteral("Tavrin finished working, but\r\nan error has occurred.\r\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 5000);
        QVERIFY(m_observer->progressDialogs().isEmpty());
    }

    void controllerGoneAfterItsOutcome()
    {
        m_observer->setCloseDelay(300);
        auto *controller = new FakeTransactionController(13);
        m_observer->registerTransactionController(controller);
        QPointer<ProgressDialog> dialog = openWindow(*controller);
        controller->addStep(TransactionStep::Stop);
        controller->finish();
        // The success is already shown, and the controller's end must not replace it with the
        // failure that controllerGoneBeforeItsOutcome() expects.
        delete controller;
        QCOMPARE(finishText(dialog), QStringLiteral("Tavrin finished working."));
        QVERIFY(!showsWarning(dialog));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, 5000);
    }

    void arrangement_data()
    {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<bool>("top");
        // The top column says which edge the windows line up along: the bottom for an area
        // starting at 0, the top for the one starting at 24.
        QTest::newRow("task bar at the bottom") << QRect(0, 0, 1280, 1000) << false;
        QTest::newRow("menu bar at the top") << QRect(0, 24, 1280, 1000) << true;
    }
    void arrangement()
    {
        QFETCH(QRect, area);
        QFETCH(bool, top);
        m_area = area;
        FakeTransactionController a(1), b(2), c(3);
        QList<ProgressDialog *> windows;
        for (FakeTransactionController *controller : {&a, &b, &c}) {
            m_observer->registerTransactionController(controller);
            windows << openWindow(*controller);
        }
        const int w = windows.first()->frameGeometry().width();
        const int h = windows.first()->frameGeometry().height();
        const int right = area.right();
        // QRect::bottom() is the last row and not one past it: 999 in the first area, so a window
        // 85 high starts at y = 914. In the second area y is 24.
        const int y = top ? area.top() : area.bottom() - h;
        // Windows line up from right to left, beginning 50 pixels in from the right. With right at
        // 1279 and a width of 310 the left edges are 919, 609 and 299.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(windows.at(i)->frameGeometry().topLeft(), QPoint(right - 50 - (i + 1) * w, y));

        // The middle one closes: the third moves into its place.
        QPointer<ProgressDialog> middle = windows.at(1);
        // The window goes some time after accept(), so the check retries. The plain pointer at
        // index 1 of the list dangles from then on and is not used again.
        middle->accept();
        QTRY_VERIFY(!middle);
        QCOMPARE(windows.at(0)->frameGeometry().topLeft(), QPoint(right - 50 - w, y));
        QCOMPARE(windows.at(2)->frameGeometry().topLeft(), QPoint(right - 50 - 2 * w, y));

        // A hidden window is left out and keeps its place.
        windows.at(0)->hide();
        const QPoint hiddenAt = windows.at(0)->pos();
        // Opening a fourth window makes the observer lay them out again. The hidden one takes up
        // no room, so the third window moves to the first place and the fourth gets the second.
        FakeTransactionController d(4);
        m_observer->registerTransactionController(&d);
        ProgressDialog *fourth = openWindow(d);
        QCOMPARE(windows.at(0)->pos(), hiddenAt);
        QCOMPARE(windows.at(2)->frameGeometry().topLeft(), QPoint(right - 50 - w, y));
        QCOMPARE(fourth->frameGeometry().topLeft(), QPoint(right - 50 - 2 * w, y));
    }

    void observerGoneTakesItsWindows()
    {
        FakeTransactionController controller(2);
        m_observer->registerTransactionController(&controller);
        QPointer<ProgressDialog> dialog = openWindow(controller);
        m_observer.reset();
        QTRY_VERIFY(!dialog);
        // cleanup() uses the observer without a null check, so a new one has to take its place.
        m_observer = std::make_unique<TransactionObserverController>(nullptr);
    }
};

FERROW_TEST_MAIN(TestTransactionObserverController)
#include "tst_transactionobservercontroller.moc"
