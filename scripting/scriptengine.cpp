#include "scripting/scriptengine.h"

#include "scripting/scriptagent.h"
#include "scripting/scriptcppregistrar.h"
#include "scripting/scriptfile.h"
#include "scripting/scriptmanifest.h"
#include "scripting/scriptmanifestreader.h"
#include "scripting/scriptpackage.h"
#include "scripting/scriptpackageworker.h"
#include "scripting/scriptregistrar.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QScopedPointer>
#include <QScriptEngine>
#include <QScriptEngineDebugger>

namespace {

// Script bytes become text the way Qt 4 turned a byte array into a string with no codec for C
// strings set: up to the first NUL, as Latin-1.
QString scriptText(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.constData(), int(qstrnlen(bytes.constData(), uint(bytes.size()))));
}

// The scripts' "print" while the debugger is attached: the line goes to the log, as the engine's
// own "print" sends it, and then to the debugger's console (the function in the callee's data).
// The debugger's "print" alone shows the line only in its console, and a diagnosis made from the
// log would miss every line the scripts write.
QScriptValue printToLogAndConsole(QScriptContext *context, QScriptEngine *engine)
{
    QString text;
    for (int i = 0; i < context->argumentCount(); ++i) {
        if (i > 0)
            text += QLatin1Char(' ');
        text += context->argument(i).toString();
        if (engine->hasUncaughtException())
            return engine->uncaughtException();
    }
    qDebug("%s", qPrintable(text));
    QScriptValue console = context->callee().data();
    if (console.isFunction())
        console.call(context->thisObject(), context->argumentsObject());
    return engine->undefinedValue();
}

} // namespace

ScriptEngine::ScriptEngine(QObject *parent) : QObject(parent)
{
    m_scriptEngine = new QScriptEngine();
    m_agent = new ScriptAgent(m_scriptEngine, this);
    m_scriptEngine->setAgent(m_agent);
    m_debugger = nullptr;
    m_lastManifest = nullptr;
    m_registrar = new ScriptRegistrar(m_scriptEngine, this);
    connect(m_scriptEngine, &QScriptEngine::signalHandlerException, this, &ScriptEngine::signalException);
    attachScriptDebugger();
}

ScriptEngine::~ScriptEngine()
{
    // Everything goes now, in an order in which nothing can reach a freed object: the debugger
    // leaves the engine and the agent, the types (which hold engine values) go, then the engine
    // itself, which deletes the agents it owns.
    registrars.clear();
    if (m_debugger) {
        unhookDebugger();
        delete m_debugger;
        m_debugger = nullptr;
    }
    for (const QPointer<QScriptEngineDebugger> &released : qAsConst(m_releasedDebuggers))
        delete released.data();
    m_releasedDebuggers.clear();
    m_agent->clearProxyTarget();
    disconnect(m_scriptEngine, nullptr, this, nullptr);
    delete m_registrar;
    m_registrar = nullptr;
    delete m_lastManifest;
    m_lastManifest = nullptr;
    delete m_scriptEngine;
    m_scriptEngine = nullptr;
    m_agent = nullptr;
}

bool ScriptEngine::preLoad()
{
    m_scriptEngine->globalObject().setProperty(QStringLiteral("registrar"), m_scriptEngine->newQObject(m_registrar),
                                               QScriptValue::KeepExistingFlags);
    const QList<ScriptCppRegistrar *> hostRegistrars = registrars;
    for (ScriptCppRegistrar *registrar : hostRegistrars) {
        if (registrar)
            registrar->registerTypes(m_scriptEngine);
    }
    return true;
}

void ScriptEngine::evaluateScript(const QByteArray &bytes, const QString &fileName)
{
    m_scriptEngine->evaluate(scriptText(bytes), fileName, 1);
}

bool ScriptEngine::loadPackage(const QString &path)
{
    preLoad();
    bool result = true;
    if (!QFile::exists(path)) {
        qCritical() << "ScriptEngine: package file does not exist:" << path;
        result = false;
    }

    ScriptPackageWorker worker;
    // The package is only needed while its scripts are evaluated.
    QScopedPointer<ScriptPackage> package(worker.createFromFile(path));
    // The reader's own warnings say what is wrong in the file; this says what it means.
    const auto reportNothingLoaded = [&path] {
        qCritical().noquote() << QStringLiteral("ScriptEngine: no scripts were loaded from the script package %1: "
                                                "no device logic is available until the package is replaced")
                                     .arg(QDir::toNativeSeparators(path));
    };
    if (!package) {
        reportNothingLoaded();
        return false;
    }

    const QList<ScriptFile *> scripts = package->manifest()->scripts();
    if (scripts.isEmpty())
        reportNothingLoaded();
    for (const ScriptFile *script : scripts) {
        const QString fileName = script->fileName();
        evaluateScript(package->getScriptContent(fileName), fileName);
        if (m_scriptEngine->hasUncaughtException()) {
            qCritical() << "ScriptEngine: Exception occurred during load: " << fileName
                        << "error: " << m_scriptEngine->uncaughtExceptionLineNumber()
                        << m_scriptEngine->uncaughtException().toString();
        }
        qDebug() << "ScriptEngine: loaded" << fileName << "into scripting engine";
    }
    return result;
}

bool ScriptEngine::load(const QString &manifestPath)
{
    preLoad();
    return loadScripts(QFileInfo(manifestPath));
}

bool ScriptEngine::loadScripts(const QFileInfo &manifest)
{
    const QString manifestPath = manifest.filePath();
    if (!manifest.exists()) {
        qCritical() << "ScriptEngine: manifest file does not exist:" << manifestPath;
        return false;
    }

    delete m_lastManifest;
    m_lastManifest = ScriptManifestReader::readFile(manifest.absoluteFilePath());
    m_lastManifest->setParent(this);

    // The folder of the manifest, with its trailing "/".
    const QString basePath = manifest.absolutePath() + QLatin1Char('/');
    const QStringList paths = m_lastManifest->scriptFiles(basePath);
    if (paths.isEmpty()) {
        qWarning() << "ScriptEngine: no script files loaded from manifest:" << manifestPath << "at path:" << basePath;
        return true;
    }
    for (const QString &path : paths) {
        if (!loadFile(path))
            break;
    }
    return true;
}

bool ScriptEngine::loadFile(const QString &path)
{
    QFile file(path);
    if (!file.exists()) {
        qCritical() << "ScriptEngine: could not load a script because it does not exist:" << path;
        return false;
    }
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCritical() << "ScriptEngine: could not open script" << path << ":" << file.errorString();
        return false;
    }
    evaluateScript(file.readAll(), QFileInfo(path).fileName());
    if (m_scriptEngine->hasUncaughtException()) {
        qCritical() << "ScriptEngine: Exception occurred during load: " << path
                    << "error: " << m_scriptEngine->uncaughtExceptionLineNumber()
                    << m_scriptEngine->uncaughtException().toString();
        return false;
    }
    qDebug() << "ScriptEngine: loaded" << path << "into scripting engine";
    return true;
}

ScriptType *ScriptEngine::typeByName(const QString &name) const
{
    return m_registrar->typeByName(name);
}

QList<ScriptType *> ScriptEngine::typesByInterface(const QString &interfaceType) const
{
    return m_registrar->typesByInterface(interfaceType);
}

QList<ScriptType *> ScriptEngine::scriptTypes() const
{
    return m_registrar->scriptTypes();
}

void ScriptEngine::setScriptDebuggerAttached(bool value)
{
    if (value == isScriptDebuggerAttached())
        return;
    if (value)
        attachScriptDebugger();
    else
        detatchScriptDebugger();
}

void ScriptEngine::attachScriptDebugger()
{
    if (m_debugger) {
        qWarning() << "ScriptEngine::attachScriptDebugger: script debugger is already attached.";
        return;
    }
    m_debugger = new QScriptEngineDebugger();
    m_debugger->attachTo(m_scriptEngine);
    m_debugger->setAutoShowStandardWindow(true);
    QScriptValue global = m_scriptEngine->globalObject();
    m_debuggerPrint = global.property(QStringLiteral("print"));
    QScriptValue print = m_scriptEngine->newFunction(printToLogAndConsole);
    print.setData(m_debuggerPrint);
    global.setProperty(QStringLiteral("print"), print);
    // Attaching installs the debugger's own agent; ours goes back in front of it so every
    // exception is still logged, and hands each event on.
    QScriptEngineAgent *installed = m_scriptEngine->agent();
    if (installed != m_agent) {
        m_agent->attachProxyTarget(installed);
        m_scriptEngine->setAgent(m_agent);
    }
}

void ScriptEngine::detatchScriptDebugger()
{
    if (!m_debugger) {
        qWarning() << "ScriptEngine::detatchScriptDebugger: script debugger is not attached.";
        return;
    }
    unhookDebugger();
    m_releasedDebuggers.removeAll(QPointer<QScriptEngineDebugger>());
    m_releasedDebuggers.append(m_debugger);
    m_debugger->deleteLater();
    m_debugger = nullptr;
}

void ScriptEngine::unhookDebugger()
{
    QScriptEngineAgent *debuggerAgent = m_agent->proxyTarget();
    m_agent->clearProxyTarget();
    m_debugger->setAutoShowStandardWindow(false);
    // The debugger puts the engine's own "print" back only over the one it installed.
    if (m_debuggerPrint.isValid())
        m_scriptEngine->globalObject().setProperty(QStringLiteral("print"), m_debuggerPrint);
    m_debuggerPrint = QScriptValue();
    // The debugger only unhooks itself completely (its agent, and the globals it installed such as
    // "print") when it finds its own agent installed; give it the engine back for that moment.
    if (debuggerAgent)
        m_scriptEngine->setAgent(debuggerAgent);
    m_debugger->detach();
    m_scriptEngine->setAgent(m_agent);
}

void ScriptEngine::signalException(const QScriptValue &exception)
{
    m_agent->announceException(exception, QStringLiteral("signal to script"));
}
