/*
 * Checks through Qt's meta-object data that the transaction type names and their numbers map onto
 * each other in both directions. A data table feeds the round-trip test one pair at a time. A
 * second test closes the set from the other side, so a type added to the enum fails here too.
 */
#include "transactions/model/transaction.h"
#include "tests/support/testmain.h"

#include <QMetaEnum>

// The transaction types travel on the wire as numbers and reach scripts by name, so both the
// names and the numbers (with their gaps) must stay exactly as the web service knows them.
class TestTransactionType : public QObject
{
    Q_OBJECT

private slots:
    void namesAndWireNumbers_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("value");
        const QList<QPair<const char *, int>> rows = {
            {"None", 0},
            {"Sync", 1},
            {"RegisterDevice", 4},
            {"RenewDevice", 5},
            {"DownloadCourses", 6},
            {"SellTransferDevice", 7},
            {"UpgradeDevice", 8},
            {"DeviceAppUpdate", 9},
            {"DeviceBootUpdate", 10},
            {"UpdatemembershipInfo", 11},
            {"UpdateDeviceMap", 12},
            {"DeviceFlashUpdate", 13},
            {"UpdateLanguagePack", 14},
            {"LocalFileLoad", 99},
        };
        for (const auto &row : rows)
            QTest::newRow(row.first) << QByteArray(row.first) << row.second;
    }

    // An unknown key makes keyToValue() return -1 and an unknown number makes valueToKey() return
    // null, which turns into an empty QByteArray, so a missing entry fails a comparison.
    void namesAndWireNumbers()
    {
        QFETCH(QByteArray, key);
        QFETCH(int, value);
        const QMetaEnum types = QMetaEnum::fromType<Transaction::TransactionTypeEnum>();
        QCOMPARE(types.keyToValue(key.constData()), value);
        QCOMPARE(QByteArray(types.valueToKey(value)), key);
    }

    void noOtherTypesAndNoNumbersTwoAndThree()
    {
        const QMetaEnum types = QMetaEnum::fromType<Transaction::TransactionTypeEnum>();
        QCOMPARE(QByteArray(types.name()), QByteArray("TransactionTypeEnum"));
        QCOMPARE(QByteArray(types.scope()), QByteArray("Transaction"));
        // Equals the number of rows in the table above; without this count an extra enum key would
        // go unnoticed.
        QCOMPARE(types.keyCount(), 14);
        QCOMPARE(types.valueToKey(2), nullptr);
        QCOMPARE(types.valueToKey(3), nullptr);
    }
};

FERROW_TEST_MAIN(TestTransactionType)
#include "tst_transactiontype.moc"
