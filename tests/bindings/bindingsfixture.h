#pragma once

// A script engine with the program's registrar run on it, the service bus it publishes and the
// error table, as the scripts of the package find them. One per test function.

#include "bindings/ferrowregistrar.h"
#include "core/errorprovider.h"
#include "core/servicemanager.h"
#include "scripting/scriptengine.h"

#include <QFile>
#include <QScopedPointer>
#include <QScriptEngine>
#include <QTemporaryDir>
#include <QTest>

class BindingsFixture
{
public:
    BindingsFixture()
    {
        m_manager.reset(new ServiceManager);
        m_engine.reset(new ScriptEngine);
        m_engine->setScriptDebuggerAttached(false);
        registrar = new FerrowRegistrar(m_engine.data());
        registrar->setServiceManager(m_manager.data());
        m_engine->registrars.append(registrar);
        prepared = m_engine->preLoad();
    }

    ~BindingsFixture()
    {
        m_engine.reset();
        m_manager.reset();
    }

    QScriptEngine *script() const { return m_engine->scriptEngine(); }
    ScriptEngine *engine() const { return m_engine.data(); }
    ServiceManager *manager() const { return m_manager.data(); }
    QScriptValue evaluate(const QString &text) const { return script()->evaluate(text); }
    void setGlobal(const QString &name, const QScriptValue &value) const
    {
        script()->globalObject().setProperty(name, value);
    }

    // Evaluates a script file the way the package's scripts are evaluated (types register).
    bool loadScript(const QByteArray &text)
    {
        const QString path = m_dir.filePath(QStringLiteral("script%1.js").arg(++m_files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return false;
        file.close();
        return m_engine->loadFile(path);
    }

    FerrowRegistrar *registrar = nullptr;
    bool prepared = false;

private:
    ErrorProvider m_errors;
    QScopedPointer<ServiceManager> m_manager;
    QScopedPointer<ScriptEngine> m_engine;
    QTemporaryDir m_dir;
    int m_files = 0;
};
