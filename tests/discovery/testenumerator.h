#pragma once

#include "discovery/deviceenumerator.h"
#include "records/deviceport.h"

#include <QList>
#include <QPair>
#include <QStringList>

// One port as a test system reports it: an id and the address a link would open.
struct TestPortRecord
{
    QString id;
    QString address;
};

// An enumerator over a list the test edits: records are "id=address" texts. A port is the same
// port when its id is; it has changed when the live list holds its id, but not with its address.
class TestEnumerator : public DeviceEnumerator<TestPortRecord>
{
public:
    explicit TestEnumerator(QObject *parent = nullptr, const QString &identifier = QStringLiteral("TestEnumerator"))
        : DeviceEnumerator<TestPortRecord>(identifier, parent)
    {
    }

    QStringList live;
    bool failQuery = false;
    int queries = 0;
    // (fresh, stored) ids, as isEqual was asked.
    QList<QPair<QString, QString>> equalityQuestions;

    static TestPortRecord parse(const QString &text)
    {
        const int split = text.indexOf(QLatin1Char('='));
        return {text.left(split), text.mid(split + 1)};
    }
    static QStringList texts(const QList<TestPortRecord> &records)
    {
        QStringList result;
        for (const TestPortRecord &record : records)
            result << record.id + QLatin1Char('=') + record.address;
        return result;
    }

protected:
    DevicePort *convertInner(TestPortRecord record) override
    {
        auto *port = new DevicePort(this);
        port->setPortId(record.id);
        port->setEndPoints({record.address});
        port->setType(DevicePort::IP);
        return port;
    }
    bool isEqual(TestPortRecord a, TestPortRecord b) override
    {
        equalityQuestions.append({a.id + QLatin1Char('=') + a.address, b.id + QLatin1Char('=') + b.address});
        return a.id == b.id;
    }
    bool hasChanges(TestPortRecord stored) override
    {
        bool present = false;
        for (const QString &text : std::as_const(live)) {
            const TestPortRecord record = parse(text);
            if (record.id == stored.id && record.address == stored.address)
                return false;
            present = present || record.id == stored.id;
        }
        return present;
    }
    QList<TestPortRecord> getInnerData() override
    {
        ++queries;
        if (failQuery) {
            markQueryFailed();
            return {};
        }
        QList<TestPortRecord> records;
        for (const QString &text : std::as_const(live))
            records.append(parse(text));
        return records;
    }
};
