#pragma once

#include "scripting/scriptingglobal.h"

#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QScriptValue>
#include <QString>

class QScriptEngine;
class QScriptEngineDebugger;
class ScriptAgent;
class ScriptCppRegistrar;
class ScriptManifest;
class ScriptRegistrar;
class ScriptType;

// The one host of all scripts: owns the QtScript engine, the agent that logs script exceptions,
// the registry of script types (the global "registrar") and, while attached, the script debugger.
// The program appends its host registrars to `registrars`, loads the script package with
// loadPackage, and then finds script types by name or interface.
class FERROW_SCRIPTING_EXPORT ScriptEngine : public QObject
{
    Q_OBJECT
public:
    explicit ScriptEngine(QObject *parent = nullptr);
    ~ScriptEngine() override;

    // Run by preLoad in list order; never created or deleted by the engine.
    QList<ScriptCppRegistrar *> registrars;

    // Publishes "registrar" and runs every host registrar. Always true.
    bool preLoad();
    // Evaluates every script of a package file in manifest order; false when the file is missing
    // or is no package. A script that throws is logged and loading goes on.
    bool loadPackage(const QString &path);
    // preLoad, then the scripts a manifest lists, from the manifest's folder.
    bool load(const QString &manifestPath);
    // True when the manifest exists; stops at the first script that is missing or throws.
    bool loadScripts(const QFileInfo &manifest);
    bool loadFile(const QString &path);

    ScriptType *typeByName(const QString &name) const;
    QList<ScriptType *> typesByInterface(const QString &interfaceType) const;
    QList<ScriptType *> scriptTypes() const;

    QScriptEngine *scriptEngine() const { return m_scriptEngine; }
    ScriptRegistrar *scriptRegistrar() const { return m_registrar; }
    ScriptAgent *agent() const { return m_agent; }
    ScriptManifest *lastManifest() const { return m_lastManifest; }
    QScriptEngineDebugger *scriptDebugger() const { return m_debugger; }

    bool isScriptDebuggerAttached() const { return m_debugger != nullptr; }
    void attachScriptDebugger();
    void detatchScriptDebugger();

public slots:
    void setScriptDebuggerAttached(bool value);

private slots:
    void signalException(const QScriptValue &exception);

private:
    // Unhooks the debugger from the engine and from the agent; the caller releases the object.
    void unhookDebugger();
    void evaluateScript(const QByteArray &bytes, const QString &fileName);

    QScriptEngine *m_scriptEngine = nullptr;
    QScriptEngineDebugger *m_debugger = nullptr;
    // The "print" the attached debugger installed (its console), which ours calls after logging.
    QScriptValue m_debuggerPrint;
    // A detached debugger waiting for its deferred deletion; deleted at once if the engine goes
    // first.
    QList<QPointer<QScriptEngineDebugger>> m_releasedDebuggers;
    ScriptAgent *m_agent = nullptr;
    ScriptManifest *m_lastManifest = nullptr;
    ScriptRegistrar *m_registrar = nullptr;
};
