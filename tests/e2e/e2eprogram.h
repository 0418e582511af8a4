#pragma once

// What the end-to-end tests share about the real program inside their private network
// namespace: its loopback server's port, the sandbox file that lists the handhelds to probe, and
// the check that no script exception went unhandled.

#include "tests/support/loopbackclient.h"
#include "tests/support/programrun.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace E2EProgram {

// The namespace is the tests' own, so the program's usual port is free in it.
constexpr quint16 ServerPort = 53099;
constexpr int DiscoveryTimeoutMs = 30000;
inline const char *listeningLine()
{
    return "HttpService: listening on \"127.0.0.1\" 53099";
}

inline QByteArray deviceList()
{
    return LoopbackClient::body(LoopbackClient::get(ServerPort, QStringLiteral("/device/list")));
}

// The program's data folder in the home.
inline QString dataFolder(const ProgramHome &home)
{
    return home.path() + QStringLiteral("/data/Morvane/Velotide Express");
}

// Lists the end points in the sandbox file the sample package's agent probes.
inline bool listEndPoints(const ProgramHome &home, const QStringList &endPoints)
{
    const QString folder = dataFolder(home) + QStringLiteral("/sim");
    QFile file(folder + QStringLiteral("/endpoints.txt"));
    QByteArray text = "# handhelds reached over TCP\n";
    for (const QString &endPoint : endPoints)
        text += endPoint.toLatin1() + "\n";
    return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

inline bool listEndPoint(const ProgramHome &home, const QString &endPoint)
{
    return listEndPoints(home, {endPoint});
}

inline bool unhandledScriptException(Program &program, const ProgramHome &home)
{
    QFile log(home.logPath());
    const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    return program.output().contains("unhandled script") || logged.contains("unhandled script");
}

} // namespace E2EProgram
