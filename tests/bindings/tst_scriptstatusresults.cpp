// Status results as the scripts see and build them: plain objects that convert both ways, a
// whole chain of causes at a time, and "cResult", which builds, logs and chains them.
#include "bindings/scripterrorprovider.h"
#include "bindings/statusresultconverters.h"
#include "records/deviceinfo.h"
#include "tests/bindings/bindingsfixture.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QPointer>

namespace {
// Converts StatusResult values to script objects and back with the engine's toScriptValue and
// qscriptvalue_cast, then calls cResult from scripts and compares the objects it returns and the
// lines it logs. The helpers here build the C++ side, one failed link at a time. Most checks are
// tables: a _data slot lists script expressions, and the slot of the same name evaluates one per
// row in a fresh fixture, so globals set for one row never reach the next.
StatusResult failure(const QString &code, const QString &text)
{
    StatusResult result;
    result.setIsSuccessful(false);
    result.setErrorCode(code);
    result.setErrorString(text);
    return result;
}

// Built from the inside out, so each link is complete before it is handed to the next. The outer
// result is a success without a code whose cause is a failure, which shows that a chain does not
// depend on the outer result having failed.
StatusResult chainOfThree()
{
    StatusResult innermost = failure(QStringLiteral("CSV_003"), QStringLiteral("no agents"));
    StatusResult middle = failure(QStringLiteral("CDI_003"), QStringLiteral("unknown"));
    middle.setInnerResult(innermost);
    StatusResult outer;
    outer.setIsSuccessful(true);
    outer.setInnerResult(middle);
    return outer;
}
} // namespace

class TestScriptStatusResults : public QObject
{
    Q_OBJECT

    QScopedPointer<BindingsFixture> f;

private slots:
    void init()
    {
        f.reset(new BindingsFixture);
        QVERIFY(f->prepared);
    }

    void cleanup() { f.reset(); }

    void resultsReachScriptsAsPlainObjects_data()
    {
        // Both columns are QString although the rows stream plain literals: QtTest stores a const
        // char * as a QString. Each expression must therefore end in something whose text can be
        // compared.
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        // The comparison covers the order of the keys as well as their names. Neither result nor
        // innerResult is listed, because a result without them has no such property at all.
        QTest::newRow("a null result has the four texts") << "Object.keys(nullResult).join(',')"
                                                          << "isNull,isSuccessful,errorString,errorCode,hasInnerResult";
        QTest::newRow("and is null") << "nullResult.isNull + ' ' + nullResult.hasInnerResult"
                                     << "true false";
        // Five values joined by spaces, one of which has a space itself: true, CDI_003, "no
        // agents", false, false. The last one shows that the end of the chain lacks the property,
        // rather than holding null in it.
        QTest::newRow("a chain is three deep")
            << "[chain.isSuccessful, chain.innerResult.errorCode, chain.innerResult.innerResult.errorString,"
               " chain.innerResult.innerResult.hasInnerResult, 'innerResult' in chain.innerResult.innerResult].join(' "
               "')"
            << "true CDI_003 no agents false false";
        // typeof gives "object" and not "string", because the text stays wrapped as a variant;
        // joining it to a string still yields "carried".
        QTest::newRow("a variant payload stays a variant") << "typeof textPayload.result + ' ' + textPayload.result"
                                                           << "object carried";
        QTest::newRow("an object payload is wrapped") << "objectPayload.result.esn"
                                                      << "E5";
    }

    void resultsReachScriptsAsPlainObjects()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        QScriptEngine *engine = f->script();
        f->setGlobal(QStringLiteral("nullResult"), engine->toScriptValue(StatusResult()));
        f->setGlobal(QStringLiteral("chain"), engine->toScriptValue(chainOfThree()));
        StatusResult text;
        text.setIsSuccessful(true);
        text.setResultValue(QStringLiteral("carried"));
        f->setGlobal(QStringLiteral("textPayload"), engine->toScriptValue(text));
        // info lives on the stack and is passed by address, so the wrapper made for scripts must
        // never own or delete it.
        DeviceInfo info;
        info.setESN(QStringLiteral("E5"));
        StatusResult object;
        object.setIsSuccessful(true);
        object.setResultObject(&info);
        f->setGlobal(QStringLiteral("objectPayload"), engine->toScriptValue(object));
        QCOMPARE(f->evaluate(expression).toString(), expected);
        // Wrapped for the scripts, the object stays the program's.
        QPointer<DeviceInfo> kept(&info);
        engine->collectGarbage();
        QVERIFY(kept);
    }

    void aChainComesBackFromScriptsWholeWithoutItsPayload()
    {
        f->setGlobal(QStringLiteral("chain"), f->script()->toScriptValue(chainOfThree()));
        // chainOfThree has no payload, so the script adds one. Reading the object back has to
        // ignore that property, which the hasResultValue check below confirms.
        f->evaluate(QStringLiteral("chain.result = 'dropped'"));
        const StatusResult back = qscriptvalue_cast<StatusResult>(f->evaluate(QStringLiteral("chain")));
        QVERIFY(back.isSuccessful());
        QVERIFY(!back.hasResultValue());
        QCOMPARE(back.innerResult().errorCode(), QStringLiteral("CDI_003"));
        QCOMPARE(back.innerResult().innerResult().errorString(), QStringLiteral("no agents"));
        // The third link must stay the last: the conversion may not append an empty result to the
        // chain.
        QVERIFY(!back.innerResult().innerResult().hasInnerResult());
    }

    void scriptObjectsReadBackAsResults_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<bool>("isNull");
        QTest::addColumn<bool>("successful");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("hasInner");
        // With isNull true the other fields are not taken over: isSuccessful reads back false and
        // the code empty, despite the true and the 'X'.
        QTest::newRow("isNull wins over the rest")
            << "({isNull: true, isSuccessful: true, errorCode: 'X'})" << true << false << "" << false;
        QTest::newRow("an empty object is a failure") << "({})" << false << false << "" << false;
        // A number has none of the properties, so it reads back just as the empty object does.
        QTest::newRow("a number is a failure") << "5" << false << false << "" << false;
        QTest::newRow("a null inner result is none")
            << "({isSuccessful: true, innerResult: null})" << false << true << "" << false;
        // Unlike null, an undefined value in a property that exists counts as a cause, so hasInner
        // is true here and false in the row above.
        QTest::newRow("an undefined inner result is an empty failure")
            << "({errorCode: 'A', innerResult: undefined})" << false << false << "A" << true;
        // Following innerResult here would never reach an end, so the conversion has to stop by
        // itself. The row checks only the first link, code L with a cause, and that the cast
        // returns at all.
        QTest::newRow("an object that is its own cause ends")
            << "var loop = {errorCode: 'L'}; loop.innerResult = loop; loop" << false << false << "L" << true;
    }

    void scriptObjectsReadBackAsResults()
    {
        QFETCH(QString, expression);
        QFETCH(bool, isNull);
        QFETCH(bool, successful);
        QFETCH(QString, code);
        QFETCH(bool, hasInner);
        const StatusResult back = qscriptvalue_cast<StatusResult>(f->evaluate(expression));
        QCOMPARE(back.isNull(), isNull);
        QCOMPARE(back.isSuccessful(), successful);
        QCOMPARE(back.errorCode(), code);
        QCOMPARE(back.hasInnerResult(), hasInner);
    }

    void successCarriesOnlyObjectsAndVariants_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        // Both arguments may be left out; the result then has no result property, not an empty
        // one.
        QTest::newRow("no arguments")
            << "var r = cResult.Success(); [r.isSuccessful, 'result' in r, r.hasInnerResult].join(' ')"
            << "true false false";
        // The in operator tells a missing property from one that is null or undefined, which
        // reading its value would not.
        QTest::newRow("a text is no payload") << "'result' in cResult.Success('text', null)"
                                              << "false";
        QTest::newRow("a number is no payload") << "'result' in cResult.Success(5, undefined)"
                                                << "false";
        // A new DeviceInfo has an empty objectName, hence the empty text. Were the object not
        // carried, reading objectName of undefined would throw instead.
        QTest::newRow("an object is carried") << "cResult.Success(new DeviceInfo(), null).result.objectName"
                                              << "";
        // A null payload does not stop the second argument from being used: the warning becomes
        // the cause, with E9 already filled into its text.
        QTest::newRow("with its cause")
            << "cResult.Success(null, cResult.Warning('P', 'CDI_003', ['E9'])).innerResult.errorString"
            << "No device with esn (E9) is known.";
    }

    void successCarriesOnlyObjectsAndVariants()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        QCOMPARE(f->evaluate(expression).toString(), expected);
    }

    void warningsAndCriticalsAreLoggedWithTheirChainOfCodes_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("codes");
        // The cast is needed because the level column is declared as int, and QtTest requires the
        // streamed type to match the column.
        QTest::newRow("a warning") << "cResult.Warning('P', 'CDI_003', ['E1'], null)" << int(QtWarningMsg)
                                   << "P: No device with esn (E1) is known."
                                   << "CDI_003";
        // The inner Warning is an argument and so runs first, logging its own line before the
        // critical. The boolean is written out as "true", and the codes run from the result to its
        // cause.
        QTest::newRow("a critical with its cause")
            << "cResult.Critical('Q', 'CCO_001', [true], cResult.Warning('P', 'CSV_003', []))" << int(QtCriticalMsg)
            << "Q: Device is already open or is closing. Setting isOpen to: true."
            << "CCO_001,CSV_003";
        // A code without a known text still gives a failed result that keeps the code; only the
        // message after "R: " is empty.
        QTest::newRow("an unknown code") << "errorProvider.Warning('R', 'NOPE_1', [])" << int(QtWarningMsg) << "R: "
                                         << "NOPE_1";
    }

    void warningsAndCriticalsAreLoggedWithTheirChainOfCodes()
    {
        QFETCH(QString, expression);
        QFETCH(int, level);
        QFETCH(QString, logged);
        QFETCH(QString, codes);
        MessageCapture capture;
        const QScriptValue result = f->evaluate(expression);
        QCOMPARE(result.property(QStringLiteral("isSuccessful")).toBool(), false);
        // The result itself carries only its own code, the first of the list: CCO_001 out of
        // "CCO_001,CSV_003". The whole chain is found only on the log item.
        QCOMPARE(result.property(QStringLiteral("errorCode")).toString(), codes.section(QLatin1Char(','), 0, 0));
        const LogItem item = capture.find(logged);
        QCOMPARE(item.message(), logged);
        QCOMPARE(int(item.type()), level);
        // Runs of commas, semicolons and spaces are reduced to one comma, so "CCO_001; CSV_003"
        // would match as well: the test fixes the codes and their order, not the separator.
        QCOMPARE(item.errorCodes().split(QRegExp(QStringLiteral("[,; ]+")), Qt::SkipEmptyParts).join(QLatin1Char(',')),
                 codes);
    }

    // Texts, numbers and booleans fill the placeholders in order; anything else is dropped
    // with a warning and the later ones move up.
    void messageArgumentsFillPlaceholders_data()
    {
        // args is script source, pasted as the third argument of the call, so the quotes and
        // brackets in the rows are part of the script.
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("warning");
        const QString dropped = QStringLiteral("ScriptErrorProvider: args array contains a value was not converted.");
        QTest::newRow("a text and a number") << "['h', 8080, 'x']"
                                             << "Could not bind to endpoint h:8080 - x"
                                             << "";
        QTest::newRow("a boolean") << "[false, 'y', 'z']"
                                   << "Could not bind to endpoint false:y - z"
                                   << "";
        // With the object gone, 'a' fills %1 and 'b' fills %2; nothing is left for %3, which stays
        // in the text as it is.
        QTest::newRow("an object is dropped") << "[{}, 'a', 'b']"
                                              << "Could not bind to endpoint a:b - %3" << dropped;
        QTest::newRow("null is dropped") << "['a', null, 'b']"
                                         << "Could not bind to endpoint a:b - %3" << dropped;
        // Here the whole argument is refused rather than one element, so all three placeholders
        // stay and the warning is a different one.
        QTest::newRow("a text alone is no list")
            << "'a'"
            << "Could not bind to endpoint %1:%2 - %3"
            << "ScriptErrorProvider: args array contains something that is not a variant";
    }

    void messageArgumentsFillPlaceholders()
    {
        QFETCH(QString, args);
        QFETCH(QString, message);
        QFETCH(QString, warning);
        MessageCapture capture;
        const QScriptValue result = f->evaluate(QStringLiteral("cResult.Warning('P', 'CCO_007', %1)").arg(args));
        QCOMPARE(result.property(QStringLiteral("errorString")).toString(), message);
        // An empty warning column means that the log is not checked for that row. The count is
        // taken before getError reads the same arguments, which could log the same warning again.
        if (!warning.isEmpty())
            QCOMPARE(capture.count(warning), 1);
        // getError reads the same arguments the same way.
        QCOMPARE(f->evaluate(QStringLiteral("cResult.getError('CCO_007', %1)").arg(args)).toString(), message);
    }

    // getError takes an array as Warning does and a variant as the list it holds; any other
    // value only leaves the placeholders unfilled, without a word in the log.
    void getErrorFillsPlaceholdersFromAnArrayOrAListVariant_data()
    {
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("an array") << "['h', 8080, 'x']"
                                  << "Could not bind to endpoint h:8080 - x";
        // listVariant and textVariant are globals that the test slot sets before it evaluates the
        // row.
        QTest::newRow("a variant holding a list") << "listVariant"
                                                  << "Could not bind to endpoint v:7 - w";
        QTest::newRow("a variant holding a text is no list") << "textVariant"
                                                             << "Could not bind to endpoint %1:%2 - %3";
        QTest::newRow("null") << "null"
                              << "Could not bind to endpoint %1:%2 - %3";
        QTest::newRow("undefined") << "undefined"
                                   << "Could not bind to endpoint %1:%2 - %3";
        QTest::newRow("a text") << "'a'"
                                << "Could not bind to endpoint %1:%2 - %3";
        QTest::newRow("a number") << "5"
                                  << "Could not bind to endpoint %1:%2 - %3";
    }

    void getErrorFillsPlaceholdersFromAnArrayOrAListVariant()
    {
        QFETCH(QString, args);
        QFETCH(QString, message);
        // Made with newVariant because an array written in script would be a script array, the
        // case the first row already covers. The 7 shows that numbers inside the list are turned
        // into text too.
        f->script()->globalObject().setProperty(
            QStringLiteral("listVariant"),
            f->script()->newVariant(QVariantList{QStringLiteral("v"), 7, QStringLiteral("w")}));
        f->script()->globalObject().setProperty(QStringLiteral("textVariant"),
                                                f->script()->newVariant(QStringLiteral("t")));
        MessageCapture capture;
        QCOMPARE(f->evaluate(QStringLiteral("cResult.getError('CCO_007', %1)").arg(args)).toString(), message);
        // Searching for the bare prefix rules out both warnings that Warning gives for such
        // arguments; if it fails, the captured lines are printed.
        QVERIFY2(!capture.contains(QStringLiteral("ScriptErrorProvider")), qPrintable(capture.messages().join('\n')));
    }
};

// The .moc include below is needed because the Q_OBJECT class is declared in a .cpp file; without
// it the class would have no meta-object code to link.
FERROW_TEST_MAIN(TestScriptStatusResults)
#include "tst_scriptstatusresults.moc"
