// The application routes: the device list as a page reads it, and quitting only once the page
// has its answer.

#include "core/ferrowsettings.h"
#include "core/jsonhelper.h"
#include "core/servicemanager.h"
#include "records/deviceinfo.h"
#include "tests/support/loopbackclient.h"
#include "tests/support/testmain.h"
#include "web/server/applicationservice.h"
#include "web/server/httpservice.h"

#include <QRegularExpression>
#include <QTcpSocket>

using LoopbackClient::body;

class TestApplicationService : public QObject
{
    Q_OBJECT

    ServiceManager *m_manager = nullptr;
    HttpService *m_http = nullptr;
    ApplicationService *m_application = nullptr;
    QList<QObject *> m_devices;
    int m_quits = 0;
    std::function<void()> m_onQuit;

    quint16 port() const { return quint16(m_http->listeningPort()); }

private slots:
    void initTestCase()
    {
        HttpService::setServerPort(0);
        FerrowSettings::Instance()->setHttpServerEnabled(true);
    }

    void init()
    {
        m_manager = new ServiceManager;
        m_http = new HttpService(m_manager);
        m_manager->registerService(m_http);
        m_application = new ApplicationService(m_manager);
        m_application->setDeviceListSource([this] { return m_devices; });
        m_quits = 0;
        m_onQuit = nullptr;
        m_application->setQuitAction([this] {
            ++m_quits;
            if (m_onQuit)
                m_onQuit();
        });
        m_manager->registerService(m_application);
        QCOMPARE(m_http->routeNames(),
                 (QStringList{QStringLiteral("ApplicationShutdown"), QStringLiteral("DeviceList")}));
    }

    void cleanup()
    {
        delete m_manager;
        qDeleteAll(m_devices);
        m_devices.clear();
    }

    void listsNoDeviceAsAnEmptyArray_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("JSON") << "/device/list" << QByteArray("application/json") << QByteArray("[]");
        QTest::newRow("JSONP") << "/device/list?callback=f" << QByteArray("application/javascript")
                               << QByteArray("f([]);");
        QTest::newRow("a trailing slash is no route")
            << "/device/list/" << QByteArray("plain/text") << QByteArray("Unknown route");
    }

    void listsNoDeviceAsAnEmptyArray()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        const QByteArray reply = LoopbackClient::get(port(), path);
        QVERIFY2(reply.contains("\r\nContent-Type: " + type + "; charset=utf-8\r\n"), reply.constData());
        QCOMPARE(LoopbackClient::body(reply), body);
    }

    void listsEachKnownDeviceWithItsProperties()
    {
        for (const QString &esn : {QStringLiteral("3A0012F"), QStringLiteral("5C0042")}) {
            auto *info = new DeviceInfo;
            info->setESN(esn);
            info->setEndPoint(QStringLiteral("/dev/ttyUSB0"));
            info->setBattery(87.5);
            info->setInterfaceClass(QStringLiteral("TavrinSerial"));
            m_devices.append(info);
        }
        const QByteArray json = body(LoopbackClient::get(port(), QStringLiteral("/device/list")));
        const QVariantList list = JsonHelper::parse(json).toList();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).toMap().value(QStringLiteral("esn")).toString(), QStringLiteral("3A0012F"));
        QCOMPARE(list.at(1).toMap().value(QStringLiteral("esn")).toString(), QStringLiteral("5C0042"));
        QCOMPARE(list.at(0).toMap().value(QStringLiteral("battery")).toDouble(), 87.5);
        QCOMPARE(list.at(0).toMap().value(QStringLiteral("isBusy")), QVariant(false));

        // The keys as pages read them, in this order, the file set left out.
        const QString first = QString::fromUtf8(json.mid(1, json.indexOf('}')));
        QStringList keys;
        QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("\"([A-Za-z]+)\":")).globalMatch(first);
        while (it.hasNext())
            keys << it.next().captured(1);
        QCOMPARE(
            keys,
            (QStringList{"battery",    "boot",     "demo",       "description",          "eBoot",    "endPoint",
                         "esn",        "firmware", "inBootMode", "interfaceClass",       "isBusy",   "mapPackVersion",
                         "objectName", "portId",   "rounds",     "secondsSinceLastBusy", "sessions", "shotRounds",
                         "status",     "unit",     "version"}));
    }

    // The program may quit only once the page has the whole answer.
    void quitsOnlyAfterTheReply()
    {
        QTcpSocket client;
        client.connectToHost(QHostAddress(QHostAddress::LocalHost), port());
        QVERIFY(client.waitForConnected(5000));
        QByteArray replyAtQuit;
        m_onQuit = [&] {
            // Whatever the server wrote is with the system by now; nothing more is to come.
            while (client.waitForReadyRead(200))
                ;
            replyAtQuit = client.readAll();
        };
        client.write("GET /application/quit HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port()) + "\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(m_quits, 1, 10000);
        QCOMPARE(body(replyAtQuit), QByteArray("{\"message\":\"Shutting down\",\"success\":true}"));
        QTest::qWait(100);
        QCOMPARE(m_quits, 1);
    }

    void aRefusedCallbackDoesNotQuit()
    {
        const QByteArray reply = LoopbackClient::get(port(), QStringLiteral("/application/quit?callback=x-y"));
        QCOMPARE(LoopbackClient::statusLine(reply), QByteArray("HTTP/1.1 400 Bad Request"));
        QTest::qWait(100);
        QCOMPARE(m_quits, 0);
    }
};

FERROW_TEST_MAIN(TestApplicationService)
#include "tst_applicationservice.moc"
