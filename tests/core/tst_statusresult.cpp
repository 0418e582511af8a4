/*
 * Pins down how StatusResult behaves as a value: when it counts as null, how nested inner results
 * are copied, and what its object and value payloads do. The helpers failure() and chain() build
 * nested failures, and flattenErrorCodes() then turns a chain into a list of codes, outermost
 * first, so one comparison shows whether a chain was changed. A short check of TStatusResult, the
 * typed variant, closes the set.
 */
#include "core/statusresult.h"
#include "tests/support/testmain.h"

class TestStatusResult : public QObject
{
    Q_OBJECT

    static StatusResult failure(const QString &code)
    {
        StatusResult r;
        r.setIsSuccessful(false);
        r.setErrorCode(code);
        r.setErrorString(code + QStringLiteral(" text"));
        return r;
    }

    static StatusResult chain(const QStringList &codes)
    {
        // The chain is built from its innermost end, because a level can only take a finished
        // tail. For {"A", "B", "C"} the loop makes C, then B holding C, then A holding B. An empty
        // list gives a null result.
        StatusResult result;
        for (int i = codes.size() - 1; i >= 0; --i) {
            StatusResult level = failure(codes.at(i));
            // On the first pass there is no tail yet, so the innermost level stays without an
            // inner result.
            if (!result.isNull())
                level.setInnerResult(result);
            result = level;
        }
        return result;
    }

private slots:
    void freshResultIsNull()
    {
        StatusResult r;
        QVERIFY(r.isNull());
        QVERIFY(!r.isSuccessful());
        QVERIFY(!r.hasInnerResult());
        QVERIFY(r.errorCode().isEmpty());
        // Even a null result flattens to one entry, an empty code, and not to an empty list.
        QCOMPARE(r.flattenErrorCodes(), QStringList{QString()});
    }

    void anySetterClearsNull()
    {
        StatusResult r;
        r.setErrorCode(QStringLiteral("X"));
        QVERIFY(!r.isNull());
        QVERIFY(!r.isSuccessful());
    }

    void copiesNeverShareAChain()
    {
        const StatusResult source = chain({"A", "B", "C"});
        QCOMPARE(source.flattenErrorCodes(), (QStringList{"A", "B", "C"}));

        StatusResult copy = source;
        copy.setInnerResult(failure(QStringLiteral("Z")));
        copy.setErrorCode(QStringLiteral("Y"));
        QCOMPARE(copy.flattenErrorCodes(), (QStringList{"Y", "Z"}));
        QCOMPARE(source.flattenErrorCodes(), (QStringList{"A", "B", "C"}));

        StatusResult assigned;
        assigned = source;
        // The inner result taken out starts at B. Renaming it gives Q, C, while the chain it came
        // from must still read A, B, C.
        StatusResult inner = assigned.innerResult();
        inner.setErrorCode(QStringLiteral("Q"));
        QCOMPARE(assigned.flattenErrorCodes(), (QStringList{"A", "B", "C"}));
        QCOMPARE(inner.flattenErrorCodes(), (QStringList{"Q", "C"}));
    }

    void settingOwnInnerAsInnerIsSafe()
    {
        StatusResult r = chain({"A", "B", "C"});
        // The new inner value comes out of the very chain this call replaces: B is dropped and C
        // moves up directly under A.
        r.setInnerResult(r.innerResult().innerResult());
        QCOMPARE(r.flattenErrorCodes(), (QStringList{"A", "C"}));
        r = r.innerResult();
        QCOMPARE(r.flattenErrorCodes(), (QStringList{"C"}));
    }

    void nullInnerCountsAsNone()
    {
        StatusResult r;
        // Calling a setter ends the null state even when the value passed is itself null.
        // Assigning a null result, by contrast, makes the target null again.
        r.setInnerResult(StatusResult());
        QVERIFY(!r.isNull());
        QVERIFY(!r.hasInnerResult());
        QVERIFY(r.innerResult().isNull());
    }

    void nullify()
    {
        StatusResult fresh;
        fresh.nullify();
        QVERIFY(fresh.isNull());

        QObject object;
        StatusResult r = chain({"A", "B"});
        r.setResultObject(&object);
        r.setResultValue(42);
        r.nullify();
        QVERIFY(r.isNull());
        QVERIFY(r.errorCode().isEmpty());
        QVERIFY(r.errorString().isEmpty());
        QVERIFY(!r.hasResultObject());
        QVERIFY(!r.hasResultValue());
        QVERIFY(!r.hasInnerResult());
    }

    void objectPayloadIsGuarded()
    {
        StatusResult r;
        auto *object = new QObject;
        r.setResultObject(object);
        QVERIFY(r.hasResultObject());
        StatusResult copy = r;
        delete object;
        // The deletion is seen by the original and by the copy made earlier, so neither is left
        // with a dangling pointer.
        QVERIFY(!r.hasResultObject());
        QVERIFY(!copy.hasResultObject());
        QCOMPARE(r.resultObject(), nullptr);
    }

    void assigningNullGivesNull()
    {
        StatusResult r = chain({"A", "B"});
        r = StatusResult();
        QVERIFY(r.isNull());
        QVERIFY(!r.hasInnerResult());
    }

    void travelsThroughQVariantAndQueuedSignals()
    {
        const StatusResult source = chain({"A", "B"});
        const QVariant v = QVariant::fromValue(source);
        QCOMPARE(v.value<StatusResult>().flattenErrorCodes(), (QStringList{"A", "B"}));
        QVERIFY(QMetaType::type("StatusResult") != QMetaType::UnknownType);
    }

    void typedResultKeepsItsValue()
    {
        TStatusResult<QObject *> typed;
        QCOMPARE(typed.value(), nullptr);
        QObject object;
        typed.setValue(&object);
        TStatusResult<QObject *> copy = typed;
        QCOMPARE(copy.value(), &object);
    }
};

FERROW_TEST_MAIN(TestStatusResult)
#include "tst_statusresult.moc"
