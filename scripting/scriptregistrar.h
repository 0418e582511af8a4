#pragma once

#include "scripting/scriptingglobal.h"

#include <QList>
#include <QObject>
#include <QString>

class QScriptEngine;
class ScriptType;

// The registry of script-defined types. Scripts see it as the global "registrar" and call
// registrar.registerType(interfaceType, name) after defining the constructor global `name`; the
// program finds the types by name or by interface. Types are never removed.
class FERROW_SCRIPTING_EXPORT ScriptRegistrar : public QObject
{
    Q_OBJECT
public:
    explicit ScriptRegistrar(QScriptEngine *engine, QObject *parent = nullptr);

    ScriptType *typeByName(const QString &name) const;
    QList<ScriptType *> typesByInterface(const QString &interfaceType) const;
    QList<ScriptType *> scriptTypes() const { return m_types; }

public slots:
    void registerType(const QString &interfaceType, const QString &name);

private:
    QScriptEngine *m_engine;
    QList<ScriptType *> m_types;
};
