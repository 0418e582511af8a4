#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QVariantList>

// The fake web service (tools/fakeweb/fakeweb.py) as a second process on 127.0.0.1, found through
// FERROW_SOURCE_DIR. Ended by its PID when the fixture goes, and by a parent-death signal when the
// test process dies without unwinding (a watchdog's abort, a crash). Creating it clears the test process's
// proxy variables, and so those of the programs it starts: its clients reach 127.0.0.1 directly.
class FakeWeb
{
public:
    FakeWeb();
    ~FakeWeb();

    // Empty when it runs; otherwise why not.
    QString failure() const { return m_failure; }
    quint16 port() const { return m_port; }
    QString url(const QString &pathAndQuery) const;
    // Every request recorded since the last reset: maps with "method", "target", "head" and
    // "body" (decoded).
    QVariantList requests();
    void reset();
    // Loads a scenario of the transaction web service (the JSON of fakeweb.py's docstring); the
    // transactions' state starts over. False when the fake refused it.
    bool loadScenario(const QByteArray &json);

private:
    class ChildProcess : public QProcess
    {
    protected:
        void setupChildProcess() override;
    };

    ChildProcess m_process;
    quint16 m_port = 0;
    QString m_failure;
};
