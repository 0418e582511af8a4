#pragma once

#include <QScriptEngine>
#include <QScriptValue>
#include <QUrl>

// URLs cross as their text. Without a converter the engine leaves a URL property that a script
// sets from text empty, and a setter taking a QUrl throws when called with text.
QScriptValue urlToScript(QScriptEngine *engine, const QUrl &url);
void urlFromScript(const QScriptValue &value, QUrl &url);
void registerUrlConverter(QScriptEngine *engine);
