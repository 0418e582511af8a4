// Script subscriptions to the service bus: delivered from the event loop, to whatever function
// the observer holds under the name at that time, until stopped or until the object they serve
// is gone.
#include "bindings/scriptproxymessagehelper.h"
#include "core/message.h"
#include "tests/bindings/bindingsfixture.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QPointer>

// Subscribes from script through serviceManager.observeMessage, sends messages from C++ with
// f->manager()->send, and reads back what arrived from a seen array on the script side. Delivery
// needs the event loop, so each test spins it, with a QTRY_ macro when something should happen and
// with a 20 ms wait when nothing more should. The fixture and the observer object are rebuilt by
// init for every test and every data row, so subscriptions and counts start from nothing.
class TestScriptProxyMessageHelper : public QObject
{
    Q_OBJECT

    QScopedPointer<BindingsFixture> f;
    // The argument is pasted into script source, so it has to name a global that holds a seen
    // array: "late" evaluates late.seen.length.
    int received(const QString &observer = QStringLiteral("observer")) const
    {
        return f->evaluate(observer + QStringLiteral(".seen.length")).toInt32();
    }

    // The message is a child of parent. The tests pass a local QObject that outlives their waits,
    // so a queued message still exists when the loop delivers it.
    Message *message(const QString &type, QObject *parent)
    {
        auto *made = new Message(QStringLiteral("test"), parent);
        made->setTypeName(type);
        return made;
    }

private slots:
    void init()
    {
        f.reset(new BindingsFixture);
        QVERIFY(f->prepared);
        // take reaches the array through this, so it works only when called on its holder; that
        // also lets another object borrow it and fill its own seen.
        f->evaluate(
            QStringLiteral("var observer = { seen: [], take: function (m) { this.seen.push(m.typeName()); } };"));
    }

    void cleanup() { f.reset(); }

    void messagesArriveFromTheEventLoopNeverInsideSend()
    {
        const QScriptValue helper = f->evaluate(QStringLiteral("serviceManager.observeMessage(observer, 'take')"));
        QVERIFY(qobject_cast<ScriptProxyMessageHelper *>(helper.toQObject()));
        QObject owner;
        f->manager()->send(message(QStringLiteral("A"), &owner));
        // Nothing has run the event loop since send, so a count of 1 here would mean delivery from
        // inside the call.
        QCOMPARE(received(), 0);
        QTRY_COMPARE(received(), 1);
        QCOMPARE(f->evaluate(QStringLiteral("observer.seen[0]")).toString(), QStringLiteral("A"));
    }

    void subscriptionsFilterByType_data()
    {
        QTest::addColumn<QString>("subscription");
        QTest::addColumn<QString>("seen");
        QTest::newRow("every message") << "serviceManager.observeMessage(observer, 'take')"
                                       << "A,B";
        QTest::newRow("null filters take every message")
            << "serviceManager.observeMessage(observer, 'take', null, null)"
            << "A,B";
        QTest::newRow("one type") << "serviceManager.observeMessage(observer, 'take', 'B')"
                                  << "B";
        // Equal subscriptions are not merged: the single A arrives once through each, and B
        // through neither.
        QTest::newRow("twice, twice each") << "serviceManager.observeMessage(observer, 'take', 'A'); "
                                              "serviceManager.observeMessage(observer, 'take', 'A')"
                                           << "A,A";
    }

    void subscriptionsFilterByType()
    {
        QFETCH(QString, subscription);
        QFETCH(QString, seen);
        f->evaluate(subscription);
        QObject owner;
        f->manager()->send(message(QStringLiteral("A"), &owner));
        f->manager()->send(message(QStringLiteral("B"), &owner));
        // A fixed wait, since retrying until the texts match would stop early and miss a surplus
        // delivery.
        QTest::qWait(20);
        QCOMPARE(f->evaluate(QStringLiteral("observer.seen.join(',')")).toString(), seen);
    }

    void stopEndsTheSubscriptionAndDropsWhatWasOnItsWay()
    {
        QPointer<QObject> helper =
            f->evaluate(QStringLiteral("var h = serviceManager.observeMessage(observer, 'take'); h")).toQObject();
        MessageCapture capture;
        QObject owner;
        f->manager()->send(message(QStringLiteral("A"), &owner));
        // A is still queued here, as the loop has not run since it was sent.
        f->evaluate(QStringLiteral("h.stop()"));
        QCOMPARE(capture.count(QStringLiteral("ScriptProxyMessageHelper: for \"take\" stopping")), 1);
        QTRY_VERIFY(helper.isNull());
        f->manager()->send(message(QStringLiteral("B"), &owner));
        QTest::qWait(20);
        QCOMPARE(received(), 0);
        // The manager must keep no router for a stopped subscription.
        QTRY_VERIFY(f->manager()->messageRouters().isEmpty());
    }

    // The object a subscription served is gone: a message already on its way is not delivered.
    void theGoneProxyEndsTheSubscriptionAtOnce()
    {
        auto *proxy = new QObject;
        f->setGlobal(QStringLiteral("proxy"), f->script()->newQObject(proxy));
        QPointer<QObject> helper =
            f->evaluate(QStringLiteral("serviceManager.observeMessage(observer, 'take', null, null, proxy)"))
                .toQObject();
        QVERIFY(helper);
        MessageCapture capture;
        QObject owner;
        f->manager()->send(message(QStringLiteral("A"), &owner));
        // Deleted with A still queued; the helper has to follow without any call to stop(), and
        // without the log line that stop() writes.
        delete proxy;
        QTRY_VERIFY(helper.isNull());
        QTest::qWait(20);
        QCOMPARE(received(), 0);
        QCOMPARE(capture.count(QStringLiteral("stopping")), 0);
    }

    void theFunctionIsLookedUpForEveryMessage()
    {
        MessageCapture capture;
        f->evaluate(QStringLiteral("var late = { seen: [] }; serviceManager.observeMessage(late, 'take')"));
        QObject owner;
        f->manager()->send(message(QStringLiteral("A"), &owner));
        QTest::qWait(20);
        QCOMPARE(received(QStringLiteral("late")), 0);
        // A missing function is passed over without a warning.
        QCOMPARE(capture.countOfType(QtWarningMsg), 0);
        f->evaluate(QStringLiteral("late.take = observer.take"));
        f->manager()->send(message(QStringLiteral("B"), &owner));
        // The count is 1 and not 2: A was dropped when no function was there, not kept for later.
        QTRY_COMPARE(received(QStringLiteral("late")), 1);
        // A value that is no function is treated like a missing one, so C leaves the count at 1.
        f->evaluate(QStringLiteral("late.take = 5"));
        f->manager()->send(message(QStringLiteral("C"), &owner));
        QTest::qWait(20);
        QCOMPARE(received(QStringLiteral("late")), 1);
    }

    void aFunctionThatThrowsStillReceivesTheNextMessage()
    {
        // The push comes before the throw, so even a call that fails is counted.
        f->evaluate(QStringLiteral(
            "var thrower = { seen: [], take: function (m) { this.seen.push(m.typeName()); throw new Error('no'); } };"
            "serviceManager.observeMessage(thrower, 'take')"));
        QObject owner;
        f->manager()->send(message(QStringLiteral("A"), &owner));
        QTRY_COMPARE(received(QStringLiteral("thrower")), 1);
        f->manager()->send(message(QStringLiteral("B"), &owner));
        QTRY_COMPARE(received(QStringLiteral("thrower")), 2);
    }
};

FERROW_TEST_MAIN(TestScriptProxyMessageHelper)
#include "tst_scriptproxymessagehelper.moc"
