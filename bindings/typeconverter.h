#pragma once

#include "scripting/scriptproxy.h"

#include <QList>
#include <QObject>
#include <QScriptContext>
#include <QScriptEngine>
#include <QScriptValue>
#include <QString>

// How the program's QObject classes cross into scripts and back. For a class T: its pointer and
// lists of its pointers convert to script wrappers and back, and a global constructor makes a
// new T. Nothing here reports anything: a value that is not a T becomes a null pointer, a value
// without a usable "length" an empty list.
template<typename T> class TypeConverter
{
public:
    // A new wrapper every time; the engine never deletes the object (the program owns it).
    static QScriptValue QObjectToScript(QScriptEngine *engine, T *const &object)
    {
        return engine->newQObject(object, QScriptEngine::QtOwnership);
    }

    static void QObjectFromScript(const QScriptValue &value, T *&object)
    {
        object = qobject_cast<T *>(value.toQObject());
    }

    static QScriptValue QObjectListToScript(QScriptEngine *engine, const QList<T *> &list)
    {
        QScriptValue array = engine->newArray(static_cast<uint>(list.size()));
        for (int i = 0; i < list.size(); ++i)
            array.setProperty(static_cast<quint32>(i), QObjectToScript(engine, list.at(i)),
                              QScriptValue::KeepExistingFlags);
        return array;
    }

    // One entry per index below "length", a null pointer where the element is not a T.
    static void QObjectListFromScript(const QScriptValue &value, QList<T *> &list)
    {
        list.clear();
        const qint32 length = value.property(QStringLiteral("length"), QScriptValue::ResolvePrototype).toInt32();
        for (qint32 i = 0; i < length; ++i) {
            T *object = nullptr;
            QObjectFromScript(value.property(static_cast<quint32>(i), QScriptValue::ResolvePrototype), object);
            list.append(object);
        }
    }

    // A proxy crosses as the script object it stands for, so scripts get their own object back.
    static QScriptValue ProxyToScript(QScriptEngine *, T *const &proxy)
    {
        auto *scriptProxy = qobject_cast<ScriptProxy *>(proxy);
        return scriptProxy ? scriptProxy->scriptObject() : QScriptValue();
    }

    // The script object keeps a wrapper of its proxy under "cppProxy"; one that does not still
    // has the "__publicProxy" the runtime set on it when it was constructed.
    static void ProxyFromScript(const QScriptValue &value, T *&proxy)
    {
        QScriptValue wrapper = value.property(QStringLiteral("cppProxy"), QScriptValue::ResolvePrototype);
        if (!wrapper.isValid() || wrapper.isUndefined())
            wrapper = value.property(QStringLiteral("__publicProxy"), QScriptValue::ResolvePrototype);
        proxy = qobject_cast<T *>(wrapper.toQObject());
    }

    // A new T without a parent, which the engine deletes when collected unless the program has
    // given it a parent by then. Arguments are ignored, with or without `new`.
    static QScriptValue Constructor(QScriptContext *, QScriptEngine *engine)
    {
        return engine->newQObject(new T(nullptr), QScriptEngine::AutoOwnership);
    }
};

template<typename T> void exposeQObjectConversions(QScriptEngine *engine)
{
    qScriptRegisterMetaType<T *>(engine, &TypeConverter<T>::QObjectToScript, &TypeConverter<T>::QObjectFromScript,
                                 QScriptValue());
}

template<typename T> void exposeListConversions(QScriptEngine *engine)
{
    qScriptRegisterMetaType<QList<T *>>(engine, &TypeConverter<T>::QObjectListToScript,
                                        &TypeConverter<T>::QObjectListFromScript, QScriptValue());
}

template<typename T> void exposeProxyConversions(QScriptEngine *engine)
{
    qScriptRegisterMetaType<T *>(engine, &TypeConverter<T>::ProxyToScript, &TypeConverter<T>::ProxyFromScript,
                                 QScriptValue());
}

template<typename T> void exposeQObjectType(QScriptEngine *engine)
{
    exposeListConversions<T>(engine);
    exposeQObjectConversions<T>(engine);
}

template<typename T> void exposeProxyType(QScriptEngine *engine)
{
    exposeListConversions<T>(engine);
    exposeProxyConversions<T>(engine);
}

// The global constructor `name`. It carries QObject's meta-object, not T's: T's enums reach
// scripts as enum objects of their own.
template<typename T> void exposeQObjectConstructor(QScriptEngine *engine, const QString &name, int length)
{
    const QScriptValue function = engine->newFunction(&TypeConverter<T>::Constructor, length);
    const QScriptValue classObject = engine->newQMetaObject(&QObject::staticMetaObject, function);
    engine->globalObject().setProperty(name, classObject, QScriptValue::KeepExistingFlags);
}

template<typename T> void exposeNewableQObjectType(QScriptEngine *engine, const QString &name, int length)
{
    exposeQObjectConversions<T>(engine);
    exposeListConversions<T>(engine);
    exposeQObjectConstructor<T>(engine, name, length);
}
