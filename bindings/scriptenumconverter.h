#pragma once

#include <QMetaType>
#include <QScriptEngine>
#include <QScriptValue>
#include <QString>
#include <QVariant>

// An enum value reaches scripts as a variant object holding its int, so that it equals the
// number under == and prints as the number; registered without converters, the engine would
// hand scripts a variant of the enum type, equal to no number, and drop numbers scripts write.
template <typename T>
QScriptValue EnumToScript(QScriptEngine *engine, const T &value)
{
    return engine->newVariant(QVariant(static_cast<int>(value)));
}

// Whatever the script gives is read as a 32-bit integer, without a range check.
template <typename T>
void EnumFromScript(const QScriptValue &value, T &out)
{
    out = static_cast<T>(value.toInt32());
}

// Registers T under its qualified name (Qt's own, from Q_ENUM) and under `bareName`, and binds
// the two converters to it in the engine.
template <typename T>
void registerEnumConverters(QScriptEngine *engine, const char *bareName)
{
    const int id = qRegisterMetaType<T>();
    if (QMetaType::type(bareName) == QMetaType::UnknownType)
        QMetaType::registerTypedef(bareName, id);
    qScriptRegisterMetaType<T>(engine, &EnumToScript<T>, &EnumFromScript<T>, QScriptValue());
}
