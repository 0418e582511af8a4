#pragma once

#include <QMetaObject>
#include <QMetaType>
#include <QScriptEngine>
#include <QScriptValue>
#include <QString>
#include <QVariant>

// An enum value reaches scripts as a variant object holding its int, so that it equals the
// number under == and prints as the number; registered without converters, the engine would
// hand scripts a variant of the enum type, equal to no number, and drop numbers scripts write.
template<typename T> QScriptValue EnumToScript(QScriptEngine *engine, const T &value)
{
    return engine->newVariant(QVariant(static_cast<int>(value)));
}

// Whatever the script gives is read as a 32-bit integer, without a range check.
template<typename T> void EnumFromScript(const QScriptValue &value, T &out)
{
    out = static_cast<T>(value.toInt32());
}

// The script text that declares the enum object: one numeric property per key, in declaration
// order, and getName(value), which answers the key whose value equals the argument under ==, or
// "Unknown-" and the argument. Empty for an enumeration without keys.
QString scriptEnumText(const QMetaEnum &metaEnum);

// Defines the global enum object for the enumeration `enumName` of the class; warns and defines
// nothing when the class declares no such enumeration.
void defineScriptEnumObject(QScriptEngine *engine, const QMetaObject &metaObject, const QString &enumName);

// Publishes one enumeration: the global enum object, then T as a meta type under its qualified
// name and under `enumName`, with the two converters bound to it in the engine. The type and
// its converters are registered even when the enum object cannot be defined.
template<typename T> void registerEnum(QScriptEngine *engine, const QMetaObject &metaObject, const QString &enumName)
{
    defineScriptEnumObject(engine, metaObject, enumName);
    const int id = qRegisterMetaType<T>();
    const QByteArray bareName = enumName.toLatin1();
    if (QMetaType::type(bareName.constData()) == QMetaType::UnknownType)
        QMetaType::registerTypedef(bareName.constData(), id);
    qScriptRegisterMetaType<T>(engine, &EnumToScript<T>, &EnumFromScript<T>, QScriptValue());
}
