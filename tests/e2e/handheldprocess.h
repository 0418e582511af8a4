#pragma once

// The simulated handheld (tools/devicesim) as the end-to-end tests run it: a process of its own
// serving the handheld line protocol on loopback TCP, ended by its id.

#include "tests/support/testtime.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QFile>
#include <QTemporaryDir>

#include <signal.h>

// Files for the handheld: bytes of every value, and what a file holds (empty when unreadable).
namespace HandheldFiles {
inline QByteArray pattern(int size, quint32 seed = 0x1234567u)
{
    QByteArray bytes(size, '\0');
    quint32 state = seed;
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace HandheldFiles

// The handheld in a process of its own, ended by its id.
class HandheldProcess
{
public:
    static constexpr const char *Esn = "E2E0000001";

    // The handheld holds `rounds` (one a line) as its rounds. It prints "heard <line>" for each
    // line it answers.
    HandheldProcess(const QByteArray &rounds, const QStringList &arguments, const char *esn = Esn)
    {
        QFile roundsFile(m_dir.filePath(QStringLiteral("rounds.txt")));
        if (!roundsFile.open(QIODevice::WriteOnly) || roundsFile.write(rounds) != rounds.size())
            return;
        roundsFile.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral(FERROW_DEVICESIM_PATH),
                        QStringList{QStringLiteral("--link"), QStringLiteral("tcp"), QStringLiteral("--protocol"),
                                    QStringLiteral("handheld"), QStringLiteral("--esn"), QString::fromLatin1(esn),
                                    QStringLiteral("--timeout"), QStringLiteral("300"), QStringLiteral("--rounds"),
                                    roundsFile.fileName()}
                            + arguments);
        if (!m_process.waitForStarted(TestTime::ms(10000)))
            return;
        while (!m_output.contains('\n') && m_process.waitForReadyRead(TestTime::ms(10000)))
            m_output += m_process.readAll();
        const QByteArray first = m_output.left(m_output.indexOf('\n')).trimmed();
        if (first.startsWith("endpoint "))
            m_endPoint = QString::fromLatin1(first.mid(9));
    }

    ~HandheldProcess() { stop(); }

    QString endPoint() const { return m_endPoint; }
    QByteArray output() { return m_output += m_process.readAll(); }
    // Whether the handheld has answered this line.
    bool heard(const QByteArray &line) { return output().contains("heard " + line + "\n"); }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    QString m_endPoint;
};
