#pragma once

// The handheld agent of tools/handheldagent/handheldagent.js, for the tests and the discovery
// benchmark that load it into a script engine: a discovery agent that identifies handhelds on
// USB-serial and USB-Ethernet ports by asking "ESN?". Header only; a program that includes it
// links ferrowhandheldagent, which tells it where the script lies.

#include "scripting/scriptcppregistrar.h"
#include "scripting/scriptengine.h"
#include "scripting/scriptpackageworker.h"

#include <QDebug>
#include <QFile>
#include <QScriptEngine>

namespace HandheldAgent {

inline QString scriptPath()
{
    return QStringLiteral(FERROW_HANDHELD_AGENT_SCRIPT);
}

// Writes the agent as a script package at `packagePath` and loads it into the engine, after the
// program's registrar. False, with a warning naming the file, when the script cannot be read.
inline bool loadInto(ScriptEngine *engine, ScriptCppRegistrar *programRegistrar, const QString &packagePath)
{
    engine->setScriptDebuggerAttached(false);
    engine->registrars.append(programRegistrar);
    QFile script(scriptPath());
    if (!script.open(QIODevice::ReadOnly)) {
        qWarning() << "HandheldAgent: cannot read the agent script" << script.fileName() << script.errorString();
        return false;
    }
    const QByteArray package = ScriptPackageWorker::packageBytes(
        {{QStringLiteral("agent.js"), QStringLiteral("1.0"), script.readAll(), false}});
    QFile file(packagePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(package) != package.size())
        return false;
    file.close();
    return engine->loadPackage(packagePath);
}

} // namespace HandheldAgent
