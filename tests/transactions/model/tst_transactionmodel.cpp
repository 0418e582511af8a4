/*
 * Pins down how transactions, their steps and the "next step" answer behave as data objects:
 * defaults, look-ups, ownership, signals and log messages. Tests build the objects directly, watch
 * signals with QSignalSpy, and open a MessageCapture just before the call whose messages matter,
 * since adding a step logs too. A table of named changes drives the check of which changes move a
 * transaction's last activity. Much of what is fixed here is visible outside the classes: enum
 * numbers and property names have to match the web service.
 */
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"
#include "transactions/model/nexttransactionstep.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionstep.h"
#include "transactions/model/transactionstepparameter.h"

#include <QMetaEnum>
#include <QPointer>
#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {

// Builds one entry in the form in which a step keeps its parameters and results: a map with the
// members "Key" and "Value", capitals included.
QVariantMap entry(const QString &key, const QVariant &value)
{
    return QVariantMap{{QStringLiteral("Key"), key}, {QStringLiteral("Value"), value}};
}

// The id is set before the step belongs to a transaction, so setting it stamps no activity there.
// Without a parent the step has no owner until addStep or setCurrentStep adopts it.
TransactionStep *stepWithId(int id, QObject *parent = nullptr)
{
    auto *step = new TransactionStep(parent);
    step->setStepID(id);
    return step;
}

using Change = std::function<void(Transaction *, TransactionStep *)>;

// What may change on a transaction or on one of its steps, by name, for the activity table.
const QHash<QString, Change> &changes()
{
    // The keys double as row names in whatStampsLastActivity_data. A name used there but absent
    // here would yield an empty function, and calling that throws. Some entries set the value a
    // new object already has, such as finished to false, because setting alone counts as a change.
    static const QHash<QString, Change> table = {
        {"TransactionID", [](Transaction *t, TransactionStep *) { t->setTransactionID(4); }},
        {"TransactionType", [](Transaction *t, TransactionStep *) { t->setTransactionType(Transaction::Sync); }},
        {"startedLocally", [](Transaction *t, TransactionStep *) { t->setStartedLocally(true); }},
        {"finished", [](Transaction *t, TransactionStep *) { t->setFinished(false); }},
        {"currentStep", [](Transaction *t, TransactionStep *s) { t->setCurrentStep(s); }},
        {"addStep", [](Transaction *t, TransactionStep *) { t->addStep(new TransactionStep); }},
        {"CreatedBy", [](Transaction *t, TransactionStep *) { t->setCreatedBy(TransactionRequest::Local); }},
        {"startSource", [](Transaction *t, TransactionStep *) { t->setStartSource(QStringLiteral("FileOpen")); }},
        {"step StepID", [](Transaction *, TransactionStep *s) { s->setStepID(9); }},
        {"step StepType", [](Transaction *, TransactionStep *s) { s->setStepType(TransactionStep::Stop); }},
        {"step StatusDisplayType",
         [](Transaction *, TransactionStep *s) { s->setStatusDisplayType(QStringLiteral("x")); }},
        {"step StepParameters", [](Transaction *, TransactionStep *s) { s->setStepParameters({}); }},
        {"step addStepParameter",
         [](Transaction *, TransactionStep *s) { s->addStepParameter(QStringLiteral("a"), 1); }},
        {"step StepProgress", [](Transaction *, TransactionStep *s) { s->setStepProgress(40); }},
        {"step StepStatus", [](Transaction *, TransactionStep *s) { s->setStepStatus(TransactionStep::Failed); }},
        {"step StepResults", [](Transaction *, TransactionStep *s) { s->setStepResults({entry("a", 1)}); }},
        {"step addStepResult", [](Transaction *, TransactionStep *s) { s->addStepResult(QStringLiteral("a"), 1); }},
    };
    return table;
}

} // namespace

class TestTransactionModel : public QObject
{
    Q_OBJECT

private slots:
    // Not every default is the zero of its type: createdBy starts as Remote, which is 1, and
    // StepStatus as Planned, also 1. The last activity stays null until something changes, which
    // later tests use as the sign that nothing has been stamped.
    void newObjectsStartEmpty()
    {
        Transaction transaction;
        QCOMPARE(transaction.createdBy(), TransactionRequest::Remote);
        QCOMPARE(transaction.TransactionID(), 0);
        QCOMPARE(transaction.TransactionType(), Transaction::None);
        QVERIFY(transaction.steps().isEmpty());
        QVERIFY(transaction.startSource().isEmpty());
        QVERIFY(!transaction.finished());
        QVERIFY(!transaction.startedLocally());
        QVERIFY(transaction.lastActivity().isNull());

        TransactionStep step;
        QCOMPARE(step.StepStatus(), TransactionStep::Planned);
        QCOMPARE(step.StepType(), TransactionStep::None);
        QCOMPARE(step.StepID(), 0);

        NextTransactionStep next;
        QCOMPARE(next.NextStepCount(), 0);
        QVERIFY(!next.FinishedStep());
        QVERIFY(next.NextSteps().isEmpty());

        TransactionStepParameter pair(QStringLiteral("ActiveESN"), QStringLiteral("E1"));
        // Reading through property() shows that Key and Value are declared as properties under
        // exactly these names, besides having getters.
        QCOMPARE(pair.property("Key").toString(), QStringLiteral("ActiveESN"));
        QCOMPARE(pair.property("Value").toString(), QStringLiteral("E1"));
        TransactionStepParameter empty;
        QVERIFY(empty.Key().isEmpty() && empty.Value().isEmpty());
    }

    // The step types and statuses travel on the wire as numbers, with gaps the web service has.
    void stepEnumsKeepTheirWireNumbers()
    {
        const QMetaEnum types = QMetaEnum::fromType<TransactionStep::StepTypeEnum>();
        // The count and the gaps work together: a type added without thought changes the count,
        // and one that slips into a gap gets a name where none is expected. The single values
        // below catch a shift of the numbers after an insertion.
        QCOMPARE(types.keyCount(), 57);
        for (int missing : {2, 4, 14, 15, 60, 98})
            QVERIFY2(!types.valueToKey(missing), qPrintable(QString::number(missing)));
        QCOMPARE(types.keyToValue("Stop"), 5);
        QCOMPARE(types.keyToValue("QuickCheck"), 12);
        QCOMPARE(types.keyToValue("WaitForMapPackUpdateFinish"), 40);
        QCOMPARE(types.keyToValue("ClearTagData"), 59);
        QCOMPARE(types.keyToValue("LocalFileCopy"), 99);

        const QMetaEnum statuses = QMetaEnum::fromType<TransactionStep::StepStatusType>();
        QCOMPARE(statuses.keyCount(), 6);
        QCOMPARE(statuses.keyToValue("Planned"), 1);
        QCOMPARE(statuses.keyToValue("Complete"), 6);

        // Local and Remote are held to their numbers as well, so swapping the two or putting
        // another in front of them fails here.
        const QMetaEnum tmsTypes = QMetaEnum::fromType<TransactionRequest::TmsType>();
        QCOMPARE(tmsTypes.keyToValue("Local"), 0);
        QCOMPARE(tmsTypes.keyToValue("Remote"), 1);
    }

    void keyValueLookUps_data()
    {
        QTest::addColumn<QVariantList>("entries");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("expected");
        QTest::addColumn<bool>("warns");
        const QVariantList twice = {entry("FileName", "a.kp2"), entry("FileName", "b.kp2")};
        QTest::newRow("the first of two entries of a name answers")
            << twice << "FileName" << QVariant("a.kp2") << false;
        // A name that is not found gives an empty string, not an invalid value, and a warning.
        // Letter case counts, and so does the full length of the name.
        QTest::newRow("a name in other letter case finds nothing")
            << twice << "filename" << QVariant(QString("")) << true;
        QTest::newRow("part of a name finds nothing") << twice << "File" << QVariant(QString("")) << true;
        QTest::newRow("an empty list finds nothing") << QVariantList() << "FileName" << QVariant(QString("")) << true;
        // Here the name is found, so there is no warning, but the entry has nothing to hand back
        // and the result is an invalid QVariant. That sets it apart from a missing name.
        QTest::newRow("an entry without Value gives an invalid value")
            << QVariantList{QVariantMap{{"Key", "TimeoutDurationSecounds"}}} << "TimeoutDurationSecounds" << QVariant()
            << false;
        // The number stays an int and is not turned into text on the way through.
        QTest::newRow("a value is handed back as it is stored") << QVariantList{entry("TimeoutDurationSecounds", 300)}
                                                                << "TimeoutDurationSecounds" << QVariant(300) << false;
    }
    void keyValueLookUps()
    {
        QFETCH(QVariantList, entries);
        QFETCH(QString, name);
        QFETCH(QVariant, expected);
        QFETCH(bool, warns);
        TransactionStep step;
        // One list serves as parameters and as results, so both look-ups are held to the same
        // rules; they differ in the method named in the warning.
        step.setStepParameters(entries);
        step.setStepResults(entries);
        MessageCapture capture;
        const QVariant parameter = step.getStepParameter(name);
        const QVariant result = step.getStepResult(name);
        QCOMPARE(parameter, expected);
        // Comparing two QVariants may convert one to the other's type, so 300 and "300" could pass
        // as equal. The type is therefore compared separately.
        QCOMPARE(parameter.userType(), expected.userType());
        QCOMPARE(result, expected);
        const QString quoted = QStringLiteral("\"%1\"").arg(name);
        // The comparison with `warns` works both ways: rows with false also prove that the message
        // is absent.
        QCOMPARE(
            capture.contains(QStringLiteral("TransactionStep::getStepParameter: no such parameter exists: ") + quoted),
            warns);
        QCOMPARE(
            capture.contains(QStringLiteral("TransactionStep::getStepResult: no such parameter exists: ") + quoted),
            warns);
    }

    // Adding a name a second time appends an entry and does not replace the first, so the look-up
    // still gives E1 while the list holds E1 and E2. Each addition sends the complete list with
    // its signal, and parameters and results signal apart from each other: two and one.
    void appendingKeepsEarlierEntriesAnswering()
    {
        TransactionStep step;
        QSignalSpy parametersChanged(&step, &TransactionStep::stepParametersChanged);
        QSignalSpy resultsChanged(&step, &TransactionStep::stepResultsChanged);
        step.addStepParameter(QStringLiteral("ActiveESN"), QStringLiteral("E1"));
        step.addStepParameter(QStringLiteral("ActiveESN"), QStringLiteral("E2"));
        step.addStepResult(QStringLiteral("errorCode"), QStringLiteral("DEV_001"));
        QCOMPARE(step.getStepParameter(QStringLiteral("ActiveESN")).toString(), QStringLiteral("E1"));
        const QVariantList expected = {entry("ActiveESN", "E1"), entry("ActiveESN", "E2")};
        QCOMPARE(step.StepParameters(), expected);
        QCOMPARE(parametersChanged.count(), 2);
        QCOMPARE(parametersChanged.last().at(0).toList(), expected);
        QCOMPARE(resultsChanged.count(), 1);
        QCOMPARE(step.StepResults(), QVariantList{entry("errorCode", "DEV_001")});
    }

    // A reply's step object is written into the step by property name, so the names must be
    // exactly the web service's members.
    void replyMembersNameTheProperties()
    {
        TransactionStep step;
        const QVariantMap members = {{"StepID", 12},
                                     {"StepType", 21},
                                     {"StepStatus", 3},
                                     {"StepProgress", 40},
                                     {"StatusDisplayType", "Bar"},
                                     {"StepParameters", QVariantList{entry("a", "1")}},
                                     {"StepResults", QVariantList{entry("b", "2")}}};
        // setProperty returns false for a name the class does not declare, though it then keeps
        // the value as a dynamic property. Checking the return value is what catches a misspelt
        // member. Plain numbers are converted to the enums, so 21 becomes LoadProCoursesToTavrin
        // and 3 becomes Processing.
        for (auto it = members.constBegin(); it != members.constEnd(); ++it)
            QVERIFY2(step.setProperty(it.key().toLatin1(), it.value()), qPrintable(it.key()));
        QCOMPARE(step.StepID(), 12);
        QCOMPARE(step.StepType(), TransactionStep::LoadProCoursesToTavrin);
        QCOMPARE(step.StepStatus(), TransactionStep::Processing);
        QCOMPARE(step.StepProgress(), 40);
        QCOMPARE(step.StatusDisplayType(), QStringLiteral("Bar"));
        QCOMPARE(step.getStepResult(QStringLiteral("b")).toString(), QStringLiteral("2"));

        Transaction transaction;
        for (const char *name :
             {"TransactionID", "TransactionType", "CreatedBy", "startSource", "startedLocally", "finished"})
            QVERIFY2(transaction.metaObject()->indexOfProperty(name) >= 0, name);
        QVERIFY(transaction.setProperty("TransactionID", 17));
        QVERIFY(transaction.setProperty("TransactionType", 6));
        QCOMPARE(transaction.TransactionType(), Transaction::DownloadCourses);
        // The last activity can be read as a property but not written as one, so a reply's members
        // cannot overwrite it; code uses setLastActivity.
        QVERIFY(!transaction.setProperty("lastActivity", QDateTime::currentDateTime()));
    }

    void firstStepAfterId_data()
    {
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<int>("after");
        QTest::addColumn<int>("expectedIndex");
        const QList<int> ids = {7, 5, 9, 5};
        // All four ids are above 3. The smallest is 5, at index 1 and again at index 3, and the
        // earlier one is taken. List order matters between equal ids alone.
        QTest::newRow("the smallest id above wins, the earliest of equals") << ids << 3 << 1;
        // Both steps with id 5 are passed over, which leaves 7 and 9; 7 is at index 0.
        QTest::newRow("an id equal to the given one is not after it") << ids << 5 << 0;
        QTest::newRow("nothing after the largest id") << ids << 9 << -1;
        // A negative start is an ordinary number here, not a sign for "none": the smallest id
        // above -100 is again 5, at index 1.
        QTest::newRow("negative ids count too") << ids << -100 << 1;
        QTest::newRow("no steps") << QList<int>() << 0 << -1;
        // The id is greater than 0 and still not found, so a step with this id cannot be reached
        // through this search.
        QTest::newRow("the largest int is never chosen") << QList<int>{std::numeric_limits<int>::max()} << 0 << -1;
    }
    void firstStepAfterId()
    {
        QFETCH(QList<int>, ids);
        QFETCH(int, after);
        QFETCH(int, expectedIndex);
        Transaction transaction;
        for (int id : ids)
            transaction.addStep(stepWithId(id));
        MessageCapture capture;
        TransactionStep *found = transaction.getFirstStepAfterId(after);
        // The expectation is an index, not an id, because two steps share the id 5 and just the
        // pointer tells which of them was returned.
        QCOMPARE(found, expectedIndex < 0 ? nullptr : transaction.steps().at(expectedIndex));
        // Finding nothing is a normal outcome of this search and logs nothing, unlike getStepById,
        // which warns. The capture starts after the steps are added, since addStep writes a
        // message of its own.
        QCOMPARE(capture.items().size(), 0);
    }

    // A transaction accepts two steps with the same id, and the first one added answers for it. An
    // unknown id gives null and a warning that names the id.
    void stepById()
    {
        Transaction transaction;
        transaction.addStep(stepWithId(3));
        transaction.addStep(stepWithId(3));
        QCOMPARE(transaction.getStepById(3), transaction.steps().first());
        MessageCapture capture;
        QVERIFY(!transaction.getStepById(4));
        QVERIFY(capture.contains(
            QStringLiteral("Transaction::getStepById: no step found with id: 4 returning null pointer")));
    }

    // Two reasons for a null current step are kept apart: with no steps at all there is a warning,
    // while with steps but none made current the call is silent. Each case has its own block so
    // that its capture sees its own messages alone.
    void currentStepWithAndWithoutSteps()
    {
        Transaction transaction;
        {
            MessageCapture capture;
            QVERIFY(!transaction.currentStep());
            QVERIFY(capture.contains(
                QStringLiteral("Transaction::currentStep: no currentStep exists, returning null pointer")));
        }
        TransactionStep *first = stepWithId(1);
        transaction.addStep(first);
        {
            MessageCapture capture;
            QVERIFY(!transaction.currentStep());
            QCOMPARE(capture.items().size(), 0);
        }

        QSignalSpy stepsChanged(&transaction, &Transaction::stepsChanged);
        QSignalSpy currentChanged(&transaction, &Transaction::currentStepChanged);
        transaction.setCurrentStep(first);
        // Setting the same step again signals again but adds nothing: the list keeps one step and
        // stepsChanged stays quiet, while currentStepChanged counts two.
        transaction.setCurrentStep(first);
        QCOMPARE(transaction.steps().size(), 1);
        QCOMPARE(stepsChanged.count(), 0);
        QCOMPARE(currentChanged.count(), 2);
        QCOMPARE(transaction.currentStep(), first);
        QCOMPARE(transaction.property("currentStep").value<TransactionStep *>(), first);

        // A step that is not one of the transaction's yet joins it first.
        auto *other = stepWithId(2);
        transaction.setCurrentStep(other);
        QCOMPARE(transaction.steps(), (QList<TransactionStep *>{first, other}));
        // Joining through setCurrentStep hands over ownership just as addStep does, and the signal
        // carries the list with the new step already in it.
        QCOMPARE(other->parent(), &transaction);
        QCOMPARE(stepsChanged.count(), 1);
        QCOMPARE(stepsChanged.last().at(0).value<QList<TransactionStep *>>(), transaction.steps());

        // addStep, unlike setCurrentStep, does not look whether the step is there already.
        transaction.addStep(first);
        QCOMPARE(transaction.steps(), (QList<TransactionStep *>{first, other, first}));
    }

    // A null step changes neither the list nor the current step, and no signal goes out. The
    // transaction's id is set first because both warnings contain it.
    void nullStepsAreIgnoredWithAWarning()
    {
        Transaction transaction;
        transaction.setTransactionID(8);
        transaction.addStep(stepWithId(1));
        QSignalSpy stepsChanged(&transaction, &Transaction::stepsChanged);
        QSignalSpy currentChanged(&transaction, &Transaction::currentStepChanged);
        MessageCapture capture;
        transaction.addStep(nullptr);
        transaction.setCurrentStep(nullptr);
        QCOMPARE(transaction.steps().size(), 1);
        QCOMPARE(stepsChanged.count(), 0);
        QCOMPARE(currentChanged.count(), 0);
        QVERIFY(capture.contains(QStringLiteral("Transaction::addStep: ignoring a null step for transaction 8")));
        QVERIFY(
            capture.contains(QStringLiteral("Transaction::setCurrentStep: ignoring a null step for transaction 8")));
    }

    void addingAStepLogsAndAdoptsIt()
    {
        Transaction transaction;
        transaction.setTransactionID(12);
        NextTransactionStep answer;
        // The step starts as a child of the answer, as a step delivered in a reply would. addStep
        // moves it under the transaction, so it survives the answer, which is destroyed first
        // here.
        auto *step = stepWithId(31, &answer);
        MessageCapture capture;
        transaction.addStep(step);
        QCOMPARE(step->parent(), &transaction);
        QVERIFY(capture.contains(QStringLiteral("Transaction: 12 adding step: 31")));
    }

    // A step deleted by someone else must not leave a dangling pointer behind.
    void aDeletedStepDropsOutOfEveryList()
    {
        Transaction transaction;
        TransactionStep *kept = stepWithId(1);
        TransactionStep *doomed = stepWithId(2);
        transaction.addStep(kept);
        // setCurrentStep adds the step as well, so from here the transaction refers to it twice:
        // in its list and as the current step.
        transaction.setCurrentStep(doomed);
        NextTransactionStep answer;
        // The answer refers to the same step in two more places. Deleting it must clear all four
        // and leave `kept` where it was.
        answer.setNextSteps({kept, doomed});
        answer.setFinishedStep(doomed);
        delete doomed;
        QCOMPARE(transaction.steps(), QList<TransactionStep *>{kept});
        QVERIFY(!transaction.currentStep());
        QVERIFY(!transaction.getStepById(2));
        QCOMPARE(answer.NextSteps(), QList<TransactionStep *>{kept});
        QVERIFY(!answer.FinishedStep());
    }

    void whatStampsLastActivity_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("stamps");
        // This list and the one below cover the whole table of changes. Parameters and progress of
        // a step stamp the transaction, but its status and results do not, and neither do
        // CreatedBy and startSource of the transaction itself.
        for (const char *name : {"TransactionID", "TransactionType", "startedLocally", "finished", "currentStep",
                                 "addStep", "step StepID", "step StepType", "step StatusDisplayType",
                                 "step StepParameters", "step addStepParameter", "step StepProgress"})
            QTest::newRow(name) << QString(name) << true;
        for (const char *name :
             {"CreatedBy", "startSource", "step StepStatus", "step StepResults", "step addStepResult"})
            QTest::newRow(name) << QString(name) << false;
    }
    void whatStampsLastActivity()
    {
        QFETCH(QString, change);
        QFETCH(bool, stamps);
        Transaction transaction;
        auto *step = stepWithId(1);
        // Added twice: a change to it still stamps once.
        transaction.addStep(step);
        transaction.addStep(step);
        // The spy is created after the steps are added, because addStep stamps the activity too
        // and would be counted.
        QSignalSpy activity(&transaction, &Transaction::lastActivityChanged);
        const QDateTime before = transaction.lastActivity();
        QVERIFY(!before.isNull());
        // The times have millisecond resolution. Without the wait the change could fall in the
        // same millisecond as `before`, and the later comparison would fail although the stamp was
        // made.
        QTest::qWait(2);
        changes().value(change)(&transaction, step);
        // The step is in the list twice, yet a change to it may reach the transaction just once,
        // so the count is 1 and not 2.
        QCOMPARE(activity.count(), stamps ? 1 : 0);
        QCOMPARE(transaction.lastActivity() > before, stamps);
    }

    // A step reports its changes to a transaction it has been added to. This one was not added
    // anywhere, so a transaction that merely exists beside it keeps its null time.
    void aStepOfNoTransactionStampsNothing()
    {
        Transaction transaction;
        QSignalSpy activity(&transaction, &Transaction::lastActivityChanged);
        TransactionStep loose;
        loose.setStepProgress(10);
        loose.setStepID(3);
        QCOMPARE(activity.count(), 0);
        QVERIFY(transaction.lastActivity().isNull());
    }

    void setLastActivityStoresTheTimeOrNow()
    {
        Transaction transaction;
        QSignalSpy activity(&transaction, &Transaction::lastActivityChanged);
        // A time an hour back is stored as given, so the last activity can be set to the past.
        const QDateTime then = QDateTime::currentDateTime().addSecs(-3600);
        transaction.setLastActivity(then);
        QCOMPARE(transaction.lastActivity(), then);
        const QDateTime start = QDateTime::currentDateTime();
        // An invalid time stands for "now". The exact moment is not known to the test, so it is
        // bounded from below by `start`, taken just before the call.
        transaction.setLastActivity(QDateTime());
        QVERIFY(transaction.lastActivity() >= start);
        QCOMPARE(activity.count(), 2);
        // The signal carries the time that was really stored, not the invalid one passed in.
        QCOMPARE(activity.last().at(0).toDateTime(), transaction.lastActivity());
    }

    // The three values set on the transaction are the ones it already has, and each setter signals
    // all the same. Whoever listens must not conclude from a signal that the value differs.
    void settersAlwaysSignal()
    {
        Transaction transaction;
        QSignalSpy finished(&transaction, &Transaction::finishedChanged);
        QSignalSpy id(&transaction, &Transaction::transactionIdChanged);
        QSignalSpy createdBy(&transaction, &Transaction::createdByChanged);
        transaction.setFinished(false);
        transaction.setTransactionID(0);
        transaction.setCreatedBy(TransactionRequest::Remote);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(id.count(), 1);
        QCOMPARE(createdBy.count(), 1);

        NextTransactionStep next;
        // The answer has one signal for all its setters, and its argument is the name of the
        // setter that ran. Listeners can tell the changes apart by that text, so renaming a setter
        // means changing it too.
        QSignalSpy changed(&next, &NextTransactionStep::changed);
        TransactionStep step;
        next.setFinishedStep(&step);
        next.setNextSteps({&step});
        next.setNextStepCount(1);
        QCOMPARE(changed.count(), 3);
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("setFinishedStep"));
        QCOMPARE(changed.at(1).at(0).toString(), QStringLiteral("setNextSteps"));
        QCOMPARE(changed.at(2).at(0).toString(), QStringLiteral("setNextStepCount"));
        // Listing a step does not take it over.
        QCOMPARE(step.parent(), nullptr);
    }
};

FERROW_TEST_MAIN(TestTransactionModel)
#include "tst_transactionmodel.moc"
