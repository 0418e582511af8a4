/*
 * Checks how messages travel from a sender to those who subscribed, in C++ or in script. Each
 * observeMessage call adds one router with a type and a source filter; send offers a message to
 * the routers, and those that match deliver it later through the event loop. The messages stay
 * with their sender, which must keep them alive until delivery. Observers write into a shared
 * journal, so that the order across several of them can be compared.
 */
#include "core/message.h"
#include "core/messagerouter.h"
#include "core/servicemanager.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include <QPointer>
#include <QScriptEngine>
#include <QSignalSpy>

// The message classes add nothing but their names. Q_OBJECT is still needed: without it the
// meta-object would report the base class, and the two types could not be told apart by class
// name.
class DeviceDiscoveredMessage : public Message
{
    Q_OBJECT
public:
    using Message::Message;
};

class PortRemovedMessage : public Message
{
    Q_OBJECT
public:
    using Message::Message;
};

// Writes "<name>:<message type>" into a shared journal for each message it receives.
class Observer : public QObject
{
    Q_OBJECT
public:
    Observer(const QString &name, QStringList *journal) : m_name(name), m_journal(journal) { }
    // Records which object's signal called the slot, which shows that delivery comes from the
    // router and not from the sender of the message.
    QList<QObject *> senders;

public slots:
    void receive(Message *message)
    {
        // sender() gives a result only while the slot runs on behalf of a signal, so it is stored
        // here.
        senders.append(sender());
        m_journal->append(m_name + QLatin1Char(':') + message->typeName());
    }

private:
    QString m_name;
    // Not owned. The journal is declared before the observers in each test and so outlives those
    // on the stack.
    QStringList *m_journal;
};

// Stands in for the scripts' helper: calls the named method of the script object.
class ScriptHelper : public QObject
{
    Q_OBJECT
public:
    ScriptHelper(const QScriptValue &observer, const QString &method, QObject *owner, QObject *parent)
        : QObject(parent), m_observer(observer), m_method(method)
    {
        // With an owner, the helper goes when the owner does, one turn of the event loop later.
        // Without one it lives as long as its parent.
        if (owner)
            connect(owner, &QObject::destroyed, this, &QObject::deleteLater);
    }
public slots:
    void receive(Message *message)
    {
        // The method is looked up at each message, so one replaced on the script object later is
        // the one called.
        QScriptValue method = m_observer.property(m_method);
        // The script object is passed as "this", which is how the function reaches its own "seen"
        // list. By default newQObject leaves ownership with Qt, so the script engine does not
        // delete the message.
        method.call(m_observer, QScriptValueList{m_observer.engine()->newQObject(message)});
    }

private:
    QScriptValue m_observer;
    QString m_method;
};

class TestMessages : public QObject
{
    Q_OBJECT

private slots:
    void typeNameIsTheClassNameUnlessSet()
    {
        QObject sender;
        DeviceDiscoveredMessage message(QStringLiteral("DiscoveryService"), &sender);
        QCOMPARE(message.source(), QStringLiteral("DiscoveryService"));
        QCOMPARE(message.property("source").toString(), QStringLiteral("DiscoveryService"));
        QCOMPARE(message.typeName(), QStringLiteral("DeviceDiscoveredMessage"));
        // A name set by hand takes the place of the class name, and the filters then compare with
        // it.
        message.setTypeName(QStringLiteral("X"));
        QCOMPARE(message.typeName(), QStringLiteral("X"));
    }

    void routersPassOnlyWhatTheirFiltersMatch_data()
    {
        QTest::addColumn<QString>("forType");
        QTest::addColumn<QString>("forSource");
        QTest::addColumn<QString>("typeName"); // null: the class name
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("passes");
        // A null QString and an empty one mean different things to the filters: null lets
        // everything pass, while "" is compared like any other text. The rows below rely on that
        // difference.
        const QString null;
        QTest::newRow("null filters match every message") << null << null << null << "Anyone" << true;
        QTest::newRow("type and source both equal") << "DeviceDiscoveredMessage"
                                                    << "DiscoveryService" << null << "DiscoveryService" << true;
        QTest::newRow("another source does not pass") << "DeviceDiscoveredMessage"
                                                      << "DiscoveryService" << null << "TransactionService" << false;
        QTest::newRow("another type does not pass")
            << "PortRemovedMessage" << null << null << "DiscoveryService" << false;
        QTest::newRow("types are compared case-sensitively")
            << "devicediscoveredmessage" << null << null << "S" << false;
        // No message here has an empty type name, so this filter matches nothing.
        QTest::newRow("an empty type filter is not a wildcard") << "" << null << null << "S" << false;
        QTest::newRow("an empty source filter is not a wildcard") << null << "" << null << "S" << false;
        QTest::newRow("an empty source filter matches an empty source") << null << "" << null << "" << true;
        QTest::newRow("a set type name matches its filter") << "X" << null << "X"
                                                            << "S" << true;
        QTest::newRow("a set type name no longer matches the class name") << "DeviceDiscoveredMessage" << null << "X"
                                                                          << "S" << false;
    }
    void routersPassOnlyWhatTheirFiltersMatch()
    {
        QFETCH(QString, forType);
        QFETCH(QString, forSource);
        QFETCH(QString, typeName);
        QFETCH(QString, source);
        QFETCH(bool, passes);
        QStringList journal;
        Observer observer(QStringLiteral("o"), &journal);
        MessageRouter router(forType, forSource, &observer);
        QCOMPARE(router.observer(), &observer);
        // The spy is connected directly, so the count can be read right after send without running
        // the event loop.
        QSignalSpy routed(&router, &MessageRouter::route);
        DeviceDiscoveredMessage message(source);
        // Only rows that give a name set one; for the others the class name stays in force.
        if (!typeName.isNull())
            message.setTypeName(typeName);
        // The return value and the signal must agree: true goes with exactly one emission, false
        // with none.
        QCOMPARE(router.send(&message), passes);
        QCOMPARE(routed.count(), passes ? 1 : 0);
    }

    void deliveryIsQueuedInSubscriptionOrderToMatchingObserversOnly()
    {
        QStringList journal;
        ServiceManager manager;
        Observer all(QStringLiteral("all"), &journal);
        Observer devices(QStringLiteral("devices"), &journal);
        Observer ports(QStringLiteral("ports"), &journal);
        Observer twice(QStringLiteral("twice"), &journal);
        manager.observeMessage(&devices, SLOT(receive(Message *)), QStringLiteral("DeviceDiscoveredMessage"),
                               QStringLiteral("DiscoveryService"));
        manager.observeMessage(&all, SLOT(receive(Message *)));
        manager.observeMessage(&ports, SLOT(receive(Message *)), QStringLiteral("PortRemovedMessage"));
        // The same observer subscribes twice with equal filters. That is not merged: it gets two
        // routers and each matching message twice.
        manager.observeMessage(&twice, SLOT(receive(Message *)), QStringLiteral("DeviceDiscoveredMessage"), QString());
        manager.observeMessage(&twice, SLOT(receive(Message *)), QStringLiteral("DeviceDiscoveredMessage"), QString());
        QCOMPARE(manager.messageRouters().size(), 5);
        QCOMPARE(manager.messageRouters().first()->parent(), &manager);

        QObject sender;
        // The guarded pointers turn null if anyone deletes the messages, which is how the test
        // later shows that they survived delivery.
        QPointer<Message> device = new DeviceDiscoveredMessage(QStringLiteral("DiscoveryService"), &sender);
        QPointer<Message> port = new PortRemovedMessage(QStringLiteral("DiscoveryService"), &sender);
        manager.send(device);
        manager.send(port);
        QVERIFY(journal.isEmpty()); // nobody runs inside send

        // The device message reaches "devices", "all" and "twice" two times, which makes four; the
        // port message reaches "all" and "ports". Together that is six.
        QTRY_COMPARE_WITH_TIMEOUT(journal.size(), 6, 20000);
        // The order is by message first and by subscription within each message, so "all" comes
        // second for the first message and first for the second.
        QCOMPARE(journal,
                 (QStringList{"devices:DeviceDiscoveredMessage", "all:DeviceDiscoveredMessage",
                              "twice:DeviceDiscoveredMessage", "twice:DeviceDiscoveredMessage",
                              "all:PortRemovedMessage", "ports:PortRemovedMessage"}));
        QVERIFY(device && port); // the bus leaves the messages to their sender
        // The router at index 0 belongs to the first subscription, the one made for "devices".
        QCOMPARE(devices.senders, QList<QObject *>{manager.messageRouters().at(0)});
    }

    void anObserverDeletedBeforeDeliveryReceivesNothingAndItsRouterGoes()
    {
        QStringList journal;
        ServiceManager manager;
        // On the heap, because it has to be deleted between send and delivery.
        auto *leaving = new Observer(QStringLiteral("leaving"), &journal);
        Observer staying(QStringLiteral("staying"), &journal);
        manager.observeMessage(leaving, SLOT(receive(Message *)));
        manager.observeMessage(&staying, SLOT(receive(Message *)));
        QPointer<MessageRouter> leavingRouter = manager.messageRouters().first();

        // The message is on the stack and lives to the end of the function, past the queued
        // delivery that uses it.
        DeviceDiscoveredMessage message(QStringLiteral("DiscoveryService"));
        manager.send(&message);
        // Qt drops the queued calls to an object when it is destroyed, so the pending delivery to
        // "leaving" never runs.
        delete leaving;
        // The router may go only in a later turn of the event loop, so the test waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(!leavingRouter, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(journal, QStringList{"staying:DeviceDiscoveredMessage"}, 20000);
        QCOMPARE(manager.messageRouters().size(), 1);
        QCOMPARE(manager.messageRouters().first()->observer(), &staying);
    }

    void scriptsObserveThroughTheirHelper()
    {
        ServiceManager manager;
        QScriptEngine engine;
        QScriptValue observer = engine.evaluate(QStringLiteral(
            "({ seen: [], onMessage: function (m) { this.seen.push(m.source + '/' + m.typeName()); } })"));
        MessageCapture capture;
        // No factory has been set yet, so there is nothing to make the helper with: the call
        // returns null and logs which method was asked for.
        QVERIFY(manager.observeMessage(observer, QStringLiteral("onMessage")) == nullptr);
        QVERIFY(capture.contains(
            QStringLiteral("ServiceManager: no script message helper could be made for \"onMessage\"")));

        // The manager is passed on as the helper's parent, so the helper lives no longer than the
        // manager.
        manager.setScriptMessageHelperFactory(
            [](const QScriptValue &o, const QString &method, QObject *owner, ServiceManager *m) -> QObject * {
                return new ScriptHelper(o, method, owner, m);
            });
        auto *owner = new QObject;
        QObject *helper = nullptr;
        // Called by name through the meta-object, the way a script engine reaches it. A change to
        // the method's parameters would still compile here and fail only when the test runs.
        QVERIFY(QMetaObject::invokeMethod(&manager, "observeMessage", Qt::DirectConnection,
                                          Q_RETURN_ARG(QObject *, helper), Q_ARG(QScriptValue, observer),
                                          Q_ARG(QString, QStringLiteral("onMessage")),
                                          Q_ARG(QString, QStringLiteral("DeviceDiscoveredMessage")),
                                          Q_ARG(QString, QString()), Q_ARG(QObject *, owner)));
        QVERIFY(helper);
        QCOMPARE(helper->parent(), &manager);

        DeviceDiscoveredMessage device(QStringLiteral("DiscoveryService"));
        PortRemovedMessage port(QStringLiteral("DiscoveryService"));
        // Both objects live in this thread, so the automatic connection type calls send at once.
        QVERIFY(QMetaObject::invokeMethod(&manager, "send", Q_ARG(Message *, &device)));
        manager.send(&port);
        // The port message was sent as well, but the type filter lets only the device message
        // through, so the length stays at one.
        QTRY_COMPARE_WITH_TIMEOUT(observer.property("seen").property("length").toInt32(), 1, 20000);
        // The text joins a property, m.source, with a method call, m.typeName(), so both have to
        // be reachable from script.
        QCOMPARE(observer.property("seen").property(0).toString(),
                 QStringLiteral("DiscoveryService/DeviceDiscoveredMessage"));

        QPointer<QObject> guardedHelper = helper;
        delete owner;
        QTRY_VERIFY_WITH_TIMEOUT(!guardedHelper, 20000);
        // The removal goes step by step: deleting the owner schedules the helper's deletion, and
        // the end of the helper takes its router out of the manager.
        QTRY_VERIFY_WITH_TIMEOUT(manager.messageRouters().isEmpty(), 20000);
    }
};

FERROW_TEST_MAIN(TestMessages)
#include "tst_messages.moc"
