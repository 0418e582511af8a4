// Route patterns: how a path splits into tokens and which paths a pattern takes.

#include "tests/support/testmain.h"
#include "web/server/httproute.h"

class TestHttpRoute : public QObject
{
    Q_OBJECT

private slots:
    void splitsTextIntoTokens_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("tokens");
        QTest::newRow("a route as registered") << "device/list" << QStringList{"device", "list"};
        QTest::newRow("a path with a query") << "/device/list?x=1" << QStringList{"device", "list"};
        QTest::newRow("what follows a scheme") << "wexl://device/list?callback=cb" << QStringList{"device", "list"};
        QTest::newRow("the root is one empty token") << "/" << QStringList{""};
        QTest::newRow("a double slash keeps an empty token") << "a//b" << QStringList{"a", "", "b"};
        QTest::newRow("a trailing slash ends in an empty token")
            << "/device/list/" << QStringList{"device", "list", ""};
    }

    void splitsTextIntoTokens()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, tokens);
        QCOMPARE(HttpRoute::getTokens(text), tokens);
    }

    void matchesPaths_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("matches");
        QTest::newRow("the same path") << "device/list"
                                       << "/device/list" << true;
        QTest::newRow("a trailing slash is another path") << "device/list"
                                                          << "/device/list/" << false;
        QTest::newRow("a route with a trailing slash wants one") << "device/list/"
                                                                 << "/device/list/" << true;
        QTest::newRow("letter case counts") << "transaction/{transactionId}/start"
                                            << "/Transaction/17/start" << false;
        QTest::newRow("a variable takes any token") << "transaction/{transactionId}/start"
                                                    << "/transaction/17/start" << true;
        QTest::newRow("a variable takes an empty token") << "transaction/{transactionId}/status"
                                                         << "/transaction//status" << true;
        QTest::newRow("one token more is no match") << "transaction/{transactionId}/start"
                                                    << "/transaction/17/start/" << false;
        QTest::newRow("fewer tokens are no match") << "transaction/list"
                                                   << "/transaction/17/start" << false;
        QTest::newRow("the root") << "/"
                                  << "/" << true;
        QTest::newRow("the root is not a route") << "device/list"
                                                 << "/" << false;
        QTest::newRow("a double slash is an empty token") << "a/{x}/b"
                                                          << "/a//b" << true;
        QTest::newRow("a double slash is not a single one") << "a/b"
                                                            << "/a//b" << false;
    }

    void matchesPaths()
    {
        QFETCH(QString, route);
        QFETCH(QString, path);
        QFETCH(bool, matches);
        QCOMPARE(HttpRoute(QStringLiteral("Test"), route).matches(path), matches);
    }

    void knowsTheVariablePositions()
    {
        const HttpRoute route(QStringLiteral("TransactionStart"), QStringLiteral("transaction/{transactionId}/start"));
        QCOMPARE(route.name(), QStringLiteral("TransactionStart"));
        QCOMPARE(route.routeTokens(), (QStringList{"transaction", "{transactionId}", "start"}));
        QCOMPARE(route.routeVariables(), QStringList{"transactionId"});
        QCOMPARE(route.routeVariableIndex(QStringLiteral("transactionId")), 1);
        QCOMPARE(route.routeVariableIndex(QStringLiteral("other")), -1);
    }
};

FERROW_TEST_MAIN(TestHttpRoute)
#include "tst_httproute.moc"
