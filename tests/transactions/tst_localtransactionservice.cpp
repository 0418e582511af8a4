// The local transaction management service on a service bus of its own: how a file load is
// planned from what the copy step reports, how failures end it, and which requests it leaves
// unanswered.

#include "core/servicemanager.h"
#include "tests/support/testmain.h"
#include "transactions/localtransactionmanagementservice.h"
#include "transactions/model/aborttransactionrequest.h"
#include "transactions/model/firsttransactionsteprequest.h"
#include "transactions/model/nexttransactionsteprequest.h"
#include "transactions/model/reportstepstatusrequest.h"
#include "transactions/model/starttransactionrequest.h"
#include "transactions/model/transactionresponse.h"
#include "transactions/model/transactionstepresponse.h"
#include "transactions/model/webuistatusrequest.h"
#include "transactions/model/webuistatusresponse.h"

#include <memory>

using Types = QList<int>;
// Lets a whole plan, the step types in order, travel as one column of test data.
Q_DECLARE_METATYPE(Types)

namespace {

// Builds one Key/Value map, the form in which step parameters and step results are both held, so a
// test can compare a step's list with one written out by hand.
QVariantMap entry(const QString &key, const QVariant &value)
{
    return {{QStringLiteral("Key"), key}, {QStringLiteral("Value"), value}};
}

// The copy step's results as the script reports them.
QVariantList copyResults(const QString &esn, const QString &fileType, const QString &fileName)
{
    return {entry(QStringLiteral("ActiveESN"), esn), entry(QStringLiteral("FileType"), fileType),
            entry(QStringLiteral("FileName"), fileName)};
}

// Reduces a transaction to its step types in list order, so one comparison checks the kind, the
// number and the order of the steps.
Types typesOf(const Transaction *transaction)
{
    Types types;
    for (const TransactionStep *step : transaction->steps())
        types << int(step->StepType());
    return types;
}

// Builds the parameters expected on a Stop step. The number in the key is the position in the
// list, counted from 0: the codes "E1" and "7" give FailureCode0 = E1 and FailureCode1 = 7, and no
// codes give an empty list.
QVariantList stopParameters(const QStringList &codes)
{
    QVariantList parameters;
    for (int i = 0; i < codes.size(); ++i)
        parameters << entry(QStringLiteral("FailureCode%1").arg(i), codes.at(i));
    return parameters;
}

} // namespace

// Each test talks to the service through the bus: start() opens a transaction, nextStep() reports
// a step and brings back what follows, and the test then inspects the Transaction object itself.
// The helpers go through send(), which leaves its count of answers in m_finishes for the test to
// check.
class TestLocalTransactionService : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServiceManager> m_manager;
    // Not owned through this pointer; init() sets it anew for each run. It serves to look up a
    // transaction directly, without sending a request.
    LocalTransactionManagementService *m_service = nullptr;

    // Sends the request and waits for the answer, which arrives after request() has returned.
    ServiceResponse *send(TransactionRequest *request)
    {
        request->setLocal();
        // A request no service takes stays its sender's.
        request->setParent(m_manager.get());
        ServiceResponse *response = m_manager->request(request);
        // The spy can be attached this late just because the answer comes after request() has
        // returned; a signal emitted inside request() would be missed and the wait would run its
        // full five seconds.
        QSignalSpy finished(response, &ServiceResponse::finished);
        finished.wait(5000);
        // Keeps the event loop running a little longer, so that a second finished() for the same
        // request would be counted instead of slipping past the test.
        QTest::qWait(5);
        m_finishes = finished.size();
        return response;
    }
    // How often finished() came for the latest send(): 1 is the expected value, 0 means the wait
    // timed out. The next send() overwrites it, so a test has to read it before sending again.
    int m_finishes = 0;

    // Starts a file load and returns its transaction, or null when the answer is not a
    // TransactionResponse, as with a request the service leaves to the bus. The file name goes in
    // as FileName and comes out as the copy step's CopyFile parameter.
    Transaction *start(const QString &fileName)
    {
        auto *request = new StartTransactionRequest;
        request->setTransactionType(Transaction::LocalFileLoad);
        request->setStartParam(QStringLiteral("FileName"), fileName);
        auto *response = qobject_cast<TransactionResponse *>(send(request));
        return response ? response->result() : nullptr;
    }

    // Asks for the step a transaction begins with. Unlike nextStep(), it reports nothing as
    // finished, so FinishedStep() is null in the result.
    NextTransactionStep *firstStep(int transactionId)
    {
        auto *request = new FirstTransactionStepRequest;
        request->setTransactionId(transactionId);
        auto *response = qobject_cast<TransactionStepResponse *>(send(request));
        return response ? response->result() : nullptr;
    }

    // Reports the step done (or with the given final status) with these results on the step,
    // where the script puts them.
    NextTransactionStep *nextStep(Transaction *transaction, TransactionStep *step, const QVariantList &results,
                                  const QString &status = QStringLiteral("Complete"))
    {
        // The results go onto the step object and not into the request, which carries just the IDs
        // and the final status. They must be set before sending, since the service reads them
        // while it handles the request.
        if (step)
            step->setStepResults(results);
        auto *request = new NextTransactionStepRequest;
        request->setTransactionId(transaction->TransactionID());
        request->setCurrentStepId(step ? step->StepID() : 999);
        request->setCurrentStepFinalStatus(status);
        auto *response = qobject_cast<TransactionStepResponse *>(send(request));
        return response ? response->result() : nullptr;
    }

private slots:
    // Qt Test runs this before each test function and before each data row. The new service
    // numbers transactions and steps from 1 again, which is what lets the tests name IDs as plain
    // literals.
    void init()
    {
        m_manager.reset(new ServiceManager);
        m_service = new LocalTransactionManagementService(m_manager.get());
        m_manager->registerService(m_service);
    }

    // Runs after each row, also after a failed one. Requests that are still children of the
    // manager, as send() made them, are deleted along with it.
    void cleanup() { m_manager.reset(); }

    // A new transaction holds a single step, because what follows depends on the file type, which
    // is not known until the copy step has reported.
    void aDocumentStartsWithItsCopyStep()
    {
        Transaction *transaction = start(QStringLiteral("/home/u/course.kp2"));
        QVERIFY(transaction);
        QCOMPARE(m_finishes, 1);
        QCOMPARE(transaction->TransactionID(), 1);
        QCOMPARE(transaction->TransactionType(), Transaction::LocalFileLoad);
        QCOMPARE(transaction->createdBy(), TransactionRequest::Local);
        QCOMPARE(transaction->startSource(), QString());
        QCOMPARE(typesOf(transaction), Types{TransactionStep::LocalFileCopy});
        TransactionStep *copy = transaction->steps().first();
        QCOMPARE(copy->StepID(), 1);
        QCOMPARE(copy->StepStatus(), TransactionStep::Planned);
        QCOMPARE(copy->StepParameters(), (QVariantList{entry("CopyFile", "/home/u/course.kp2")}));

        NextTransactionStep *first = firstStep(1);
        QVERIFY(first);
        QCOMPARE(first->NextStepCount(), 1);
        QCOMPARE(first->NextSteps(), QList<TransactionStep *>{copy});
        QVERIFY(!first->FinishedStep());
        // Asking for the first step leaves it Planned, whereas a step handed out by nextStep()
        // changes its status.
        QCOMPARE(copy->StepStatus(), TransactionStep::Planned);
    }

    // Each row gives the copy step's three results, the step types expected in the transaction
    // afterwards, and the failure codes expected on its last step, the Stop.
    void plansFromTheReportedFileType_data()
    {
        QTest::addColumn<QString>("esn");
        QTest::addColumn<QString>("fileType");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<Types>("plan");
        QTest::addColumn<QStringList>("stopCodes");
        const int copy = TransactionStep::LocalFileCopy, check = TransactionStep::QuickCheck,
                  stop = TransactionStep::Stop;
        // Maps a file type to its load step and, where there is one, the step that waits for the
        // load to finish; 0 in wait means no such step. The pairs do not follow from the names:
        // Eboot leads to the flash update step and OperatingSystem to the boot step, and some
        // types share a load step.
        const struct
        {
            const char *type;
            int load;
            int wait;
        } rows[] = {
            {"ApplicationUpdate", TransactionStep::LoadDeviceAppToTavrin, 0},
            {"Eboot", TransactionStep::LoadDeviceFlashUpdateToTavrin, 0},
            {"OperatingSystem", TransactionStep::LoadDeviceBootToTavrin, 0},
            {"SystemData", TransactionStep::LoadProCoursesToTavrin, TransactionStep::WaitForCourseLoadFinish},
            {"FavoriteCourses", TransactionStep::LoadProCoursesToTavrin, TransactionStep::WaitForCourseLoadFinish},
            {"MapPack", TransactionStep::LoadMapPackToTavrin, TransactionStep::WaitForMapPackUpdateFinish},
            {"MembershipData", TransactionStep::LoadMembershipInfo, 0},
            {"Reset", TransactionStep::LoadResetDataToTavrin, 0},
            {"SettingsData", TransactionStep::LoadMembershipInfo, 0},
            {"LanguagePack", TransactionStep::LoadLanguagePackToTavrin, 0},
        };
        for (const auto &row : rows) {
            // Good reports share one frame: copy, check, load, an optional wait, stop. Eboot
            // therefore gives four steps and MapPack five.
            Types plan{copy, check, row.load};
            if (row.wait)
                plan << row.wait;
            plan << stop;
            QTest::addRow("%s", row.type) << "1234567" << row.type << "data.bin" << plan << QStringList();
        }
        // File types are matched with regard to letter case. An unusable report still yields a
        // plan, but the copy step is followed directly by a Stop that carries the reason.
        QTest::newRow("a file type in lower case is no file type")
            << "1234567"
            << "mappack"
            << "data.bin" << Types{copy, stop} << QStringList{"InvalidFileType"};
        QTest::newRow("an empty file type") << "1234567"
                                            << ""
                                            << "data.bin" << Types{copy, stop} << QStringList{"InvalidFileType"};
        QTest::newRow("no ESN") << ""
                                << "MapPack"
                                << "data.bin" << Types{copy, stop} << QStringList{"NoESNWarning"};
        // With both values missing just one code is expected, which fixes the order of the checks:
        // the ESN comes before the file name.
        QTest::newRow("no ESN and no file name: the ESN is named")
            << ""
            << "MapPack"
            << "" << Types{copy, stop} << QStringList{"NoESNWarning"};
        QTest::newRow("no file name") << "1234567"
                                      << "MapPack"
                                      << "" << Types{copy, stop} << QStringList{"NoFileNameWarning"};
    }

    // Reports the copy step as complete and checks the plan that grows out of it: the types and
    // IDs first, then the step handed out, then the parameters passed from the report to the later
    // steps.
    void plansFromTheReportedFileType()
    {
        QFETCH(QString, esn);
        QFETCH(QString, fileType);
        QFETCH(QString, fileName);
        QFETCH(Types, plan);
        QFETCH(QStringList, stopCodes);
        Transaction *transaction = start(QStringLiteral("doc.kp2"));
        TransactionStep *copy = transaction->steps().first();
        NextTransactionStep *next = nextStep(transaction, copy, copyResults(esn, fileType, fileName));
        QVERIFY(next);
        QCOMPARE(m_finishes, 1);
        QCOMPARE(typesOf(transaction), plan);
        const QList<TransactionStep *> steps = transaction->steps();
        // Step IDs run without gaps here because this is the sole transaction on a new service;
        // with several open at once they are interleaved.
        for (int i = 0; i < steps.size(); ++i)
            QCOMPARE(steps.at(i)->StepID(), i + 1);

        // The copy step keeps what it reported, after its own parameter.
        QCOMPARE(copy->StepParameters(),
                 QVariantList{entry("CopyFile", "doc.kp2")} + copyResults(esn, fileType, fileName));
        QCOMPARE(next->FinishedStep(), copy);
        QCOMPARE(next->NextStepCount(), 1);
        QCOMPARE(next->NextSteps(), QList<TransactionStep *>{steps.at(1)});
        // Handed out: at work, or reached when it is the Stop step.
        QCOMPARE(steps.at(1)->StepStatus(),
                 steps.at(1)->StepType() == TransactionStep::Stop ? TransactionStep::Complete
                                                                  : TransactionStep::Processing);
        TransactionStep *stopStep = steps.last();
        QCOMPARE(stopStep->StepParameters(), stopParameters(stopCodes));
        // Refused reports give the two steps copy and Stop, and steps.at(1) is then the Stop
        // already checked. Plans with a load step have at least four.
        if (plan.size() < 4)
            return;
        QCOMPARE(steps.at(1)->StepParameters(), QVariantList{entry("ActiveESN", esn)});
        // The load step gets the ESN and file name from the copy step's report, not the name the
        // transaction was started with: here data.bin and not doc.kp2.
        QCOMPARE(steps.at(2)->StepParameters(),
                 (QVariantList{entry("ActiveESN", esn), entry("FileName", fileName), entry("DataTransferDelay", "0")}));
        QCOMPARE(steps.at(2)->StepStatus(), TransactionStep::Planned);
        // Not reached yet.
        QCOMPARE(stopStep->StepStatus(), TransactionStep::Planned);
        // Five steps mean that a wait step sits between the load and the Stop, at index 3.
        if (plan.size() == 5)
            QCOMPARE(steps.at(3)->StepParameters(),
                     (QVariantList{entry("ActiveESN", esn), entry("TimeoutDurationSecounds", 300)}));
    }

    // The rows settle which results count as error codes. The keys errorCode, errorCode2 and
    // errorCodeDevice do, while detail, FileType and ErrorCode with a capital E do not. A number
    // is turned into text, so 7 is expected as "7".
    void aFailedStepEndsWithItsErrorCodes_data()
    {
        QTest::addColumn<bool>("failCopyStep");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QVariantList>("results");
        QTest::addColumn<QStringList>("codes");
        QTest::newRow("a failed copy step is not expanded")
            << true << "Failed"
            << QVariantList{entry("errorCode", "E1"), entry("FileType", "MapPack"), entry("errorCode2", 7)}
            << QStringList{"E1", "7"};
        QTest::newRow("a failed load step")
            << false << "Failed" << QVariantList{entry("detail", "x"), entry("errorCodeDevice", "DEV_3")}
            << QStringList{"DEV_3"};
        QTest::newRow("a failure without codes")
            << false << "Failed" << QVariantList{entry("ErrorCode", "E9")} << QStringList();
    }

    // A failure appends a new Stop at the end of the list and leaves the steps already planned
    // where they are. A failed copy step takes the list from one step to two; a failed load step
    // in the Eboot plan takes it from four to five, with two Stops among them.
    void aFailedStepEndsWithItsErrorCodes()
    {
        QFETCH(bool, failCopyStep);
        QFETCH(QString, status);
        QFETCH(QVariantList, results);
        QFETCH(QStringList, codes);
        Transaction *transaction = start(QStringLiteral("doc.kp2"));
        TransactionStep *failing = transaction->steps().first();
        // To get a load step, the copy step has to succeed first. In the Eboot plan copy, check,
        // load, stop the load is at index 2, and it can be reported without the check having been
        // reported before.
        if (!failCopyStep) {
            nextStep(transaction, failing, copyResults("1234567", "Eboot", "a.bin"));
            failing = transaction->steps().at(2);
        }
        const int stepsBefore = transaction->steps().size();
        NextTransactionStep *next = nextStep(transaction, failing, results, status);
        QVERIFY(next);
        QCOMPARE(transaction->steps().size(), stepsBefore + 1);
        TransactionStep *stop = transaction->steps().last();
        QCOMPARE(next->NextSteps(), QList<TransactionStep *>{stop});
        QCOMPARE(next->FinishedStep(), failing);
        QCOMPARE(stop->StepType(), TransactionStep::Stop);
        QCOMPARE(stop->StepParameters(), stopParameters(codes));
        // The Stop step the transaction ends on reads as reached; the plan's own Stop, never
        // reached, stays planned, so a page reading the steps sees where it ended.
        QCOMPARE(stop->StepStatus(), TransactionStep::Complete);
        for (TransactionStep *step : transaction->steps()) {
            if (step != stop && step->StepType() == TransactionStep::Stop)
                QCOMPARE(step->StepStatus(), TransactionStep::Planned);
        }
        // A failed step's results are not taken into its parameters.
        QCOMPARE(failing->StepParameters().size(), failCopyStep ? 1 : 3);
    }

    // The status is compared exactly, so "failed" is treated like a completed step and the copy
    // step's report is expanded into the full Eboot plan.
    void failedInOtherLetterCaseIsNoFailure()
    {
        Transaction *transaction = start(QStringLiteral("doc.kp2"));
        nextStep(transaction, transaction->steps().first(), copyResults("1234567", "Eboot", "a.bin"),
                 QStringLiteral("failed"));
        QCOMPARE(typesOf(transaction),
                 (Types{TransactionStep::LocalFileCopy, TransactionStep::QuickCheck,
                        TransactionStep::LoadDeviceFlashUpdateToTavrin, TransactionStep::Stop}));
    }

    // The second report adds its results again instead of replacing the first ones, and the number
    // 80 is kept as the text "80". The plan does not move on or grow: both reports are answered
    // with the same load step, and the transaction stays at four steps.
    void aStepReportedTwiceKeepsBothReports()
    {
        Transaction *transaction = start(QStringLiteral("doc.kp2"));
        nextStep(transaction, transaction->steps().first(), copyResults("1234567", "Eboot", "a.bin"));
        TransactionStep *check = transaction->steps().at(1);
        const QVariantList results{entry("Battery", 80)};
        NextTransactionStep *first = nextStep(transaction, check, results);
        NextTransactionStep *second = nextStep(transaction, check, results);
        QCOMPARE(check->StepParameters(),
                 (QVariantList{entry("ActiveESN", "1234567"), entry("Battery", "80"), entry("Battery", "80")}));
        QCOMPARE(first->NextSteps(), second->NextSteps());
        QCOMPARE(transaction->steps().size(), 4);
    }

    // The empty ESN gives the short plan of copy and Stop. Reporting that Stop leaves nothing to
    // hand out, so the service appends a further one, without failure codes and already Complete,
    // and the answer still names a step.
    void aNextStepAfterTheStopIsAnotherStop()
    {
        Transaction *transaction = start(QStringLiteral("doc.kp2"));
        nextStep(transaction, transaction->steps().first(), copyResults("", "Eboot", "a.bin"));
        TransactionStep *stop = transaction->steps().last();
        NextTransactionStep *next = nextStep(transaction, stop, {});
        QCOMPARE(transaction->steps().size(), 3);
        TransactionStep *another = transaction->steps().last();
        QCOMPARE(next->NextSteps(), QList<TransactionStep *>{another});
        QCOMPARE(another->StepType(), TransactionStep::Stop);
        QCOMPARE(another->StepParameters(), QVariantList());
        QCOMPARE(another->StepStatus(), TransactionStep::Complete);
        QCOMPARE(another->StepID(), stop->StepID() + 1);
    }

    // Step IDs come from one counter shared by the transactions of a service. The copy steps get 1
    // and 2, expanding the first transaction takes 3, 4 and 5, and expanding the second starts at
    // 6. The next step must therefore be found by its place in the transaction's own list, not by
    // adding one to the ID.
    void interleavedTransactionsKeepTheirOwnSteps()
    {
        Transaction *first = start(QStringLiteral("one.kp2"));
        Transaction *second = start(QStringLiteral("two.kp2"));
        QCOMPARE(first->TransactionID(), 1);
        QCOMPARE(second->TransactionID(), 2);
        QCOMPARE(second->steps().first()->StepID(), 2);
        nextStep(first, first->steps().first(), copyResults("111", "Eboot", "one.bin"));
        NextTransactionStep *secondNext =
            nextStep(second, second->steps().first(), copyResults("222", "Reset", "two.bin"));
        QCOMPARE(secondNext->NextSteps().first()->StepID(), 6);
        QCOMPARE(secondNext->NextSteps().first()->getStepParameter("ActiveESN").toString(), QStringLiteral("222"));
        // Transaction 1 holds steps 1, 3, 4, 5; after 3 comes 4, not a step of the other one.
        NextTransactionStep *firstNext = nextStep(first, first->steps().at(1), {});
        QCOMPARE(firstNext->NextSteps().first(), first->steps().at(2));
        QCOMPARE(firstNext->NextSteps().first()->StepID(), 4);
        QCOMPARE(firstNext->NextSteps().first()->getStepParameter("FileName").toString(), QStringLiteral("one.bin"));
    }

    // The paths hold characters that URL handling or a narrower text encoding would alter:
    // decoding would turn %25 into %, a hash would begin a fragment, and the Japanese letters do
    // not fit into Latin-1.
    void copyFileKeepsThePathByteForByte_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("blanks") << "/home/a user/My Courses/course 1.kp2";
        QTest::newRow("a hash and a percent") << "/tmp/#1 100%25 done.kp2";
        QTest::newRow("letters beyond ASCII") << "/home/jörg/日本/Plätze €.kp2";
        QTest::newRow("an ampersand, a plus and an equals sign") << "/tmp/a&b+c=d.kp2";
    }

    // The path is followed through both places it passes: into the copy step when the transaction
    // starts, and from the copy step's report into the load step, at index 2 of the Reset plan.
    // Comparing the UTF-8 form checks the bytes themselves.
    void copyFileKeepsThePathByteForByte()
    {
        QFETCH(QString, path);
        Transaction *transaction = start(path);
        QCOMPARE(transaction->steps().first()->getStepParameter("CopyFile").toString().toUtf8(), path.toUtf8());
        nextStep(transaction, transaction->steps().first(), copyResults("1234567", "Reset", path));
        QCOMPARE(transaction->steps().at(2)->getStepParameter("FileName").toString().toUtf8(), path.toUtf8());
    }

    // Covers requests that are answered without moving the plan. A progress report of 50 percent
    // is accepted without error, yet the step stays Planned.
    void otherAnswers()
    {
        Transaction *transaction = start(QStringLiteral("doc.kp2"));
        auto *status = new ReportStepStatusRequest;
        status->setTransactionId(transaction->TransactionID());
        status->setStepId(1);
        status->setProgressPercentage(50);
        ServiceResponse *response = send(status);
        QCOMPARE(m_finishes, 1);
        QVERIFY(!response->hasError());
        QCOMPARE(transaction->steps().first()->StepStatus(), TransactionStep::Planned);

        // The answer does not depend on the transaction: the one just started and the unknown ID
        // 4711 both get 2.
        for (int id : {transaction->TransactionID(), 4711}) {
            auto *ui = new WebUIStatusRequest;
            ui->setTransactionId(id);
            auto *uiResponse = qobject_cast<WebUIStatusResponse *>(send(ui));
            QVERIFY(uiResponse);
            QCOMPARE(m_finishes, 1);
            QCOMPARE(uiResponse->result(), 2);
        }
    }

    // A row spells its request as words: the kind, then the transaction ID, then for nextStep the
    // step ID. They refer to the three transactions the test starts, whose copy steps have the IDs
    // 1, 2 and 3, so "nextStep 1 2" names a real step that belongs to transaction 2.
    void unansweredRequestsGetTheBusAnswer_data()
    {
        QTest::addColumn<QString>("request");
        QTest::newRow("a start of another transaction type") << "start sync";
        QTest::newRow("the first step of an unknown transaction") << "firstStep 42";
        QTest::newRow("the next step of an unknown transaction") << "nextStep 42 1";
        QTest::newRow("a next step naming no step of the transaction") << "nextStep 1 99";
        QTest::newRow("a next step naming a step of another transaction") << "nextStep 1 2";
        QTest::newRow("an abort") << "abort 1";
        QTest::newRow("the first step of a transaction that is gone") << "firstStep 3";
    }

    void unansweredRequestsGetTheBusAnswer()
    {
        QFETCH(QString, request);
        start(QStringLiteral("one.kp2"));
        start(QStringLiteral("two.kp2"));
        // Deleting the transaction from outside must make the service forget it, so that asking
        // for ID 3 later is like asking for an ID that was never given out.
        delete start(QStringLiteral("three.kp2"));
        const QStringList words = request.split(QLatin1Char(' '));
        TransactionRequest *sent = nullptr;
        if (words.at(0) == QLatin1String("start")) {
            auto *r = new StartTransactionRequest;
            // The start parameter is a usable one, which leaves the transaction type as the reason
            // for the request going unanswered.
            r->setTransactionType(Transaction::Sync);
            r->setStartParam(QStringLiteral("FileName"), QStringLiteral("a.kp2"));
            sent = r;
        } else if (words.at(0) == QLatin1String("firstStep")) {
            auto *r = new FirstTransactionStepRequest;
            r->setTransactionId(words.at(1).toInt());
            sent = r;
        } else if (words.at(0) == QLatin1String("nextStep")) {
            auto *r = new NextTransactionStepRequest;
            r->setTransactionId(words.at(1).toInt());
            r->setCurrentStepId(words.at(2).toInt());
            sent = r;
        } else {
            auto *r = new AbortTransactionRequest;
            r->setTransactionId(words.at(1).toInt());
            sent = r;
        }
        ServiceResponse *response = send(sent);
        QCOMPARE(m_finishes, 1);
        // CSV_006 is the error the bus itself gives when no service takes a request, so the sender
        // still gets exactly one answer.
        QCOMPARE(response->errorResult().errorCode(), QStringLiteral("CSV_006"));
        // The service must not have touched transaction 1 while turning the request down: it still
        // holds its copy step alone, with no Stop added.
        QCOMPARE(m_service->transaction(1)->steps().size(), 1);
    }
};

FERROW_TEST_MAIN(TestLocalTransactionService)
#include "tst_localtransactionservice.moc"
