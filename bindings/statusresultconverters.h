#pragma once

#include "core/statusresult.h"

#include <QScriptEngine>
#include <QScriptValue>

// The script form of a StatusResult: a plain object with "isNull", "isSuccessful",
// "errorString", "errorCode", the payload as "result" when there is one (a proxy's own script
// object, a wrapper the engine does not own, or a variant object), "hasInnerResult" and, when
// there is one, "innerResult" in the same form, so a whole chain converts.
QScriptValue statusResultToScript(QScriptEngine *engine, const StatusResult &result);
// Reads the same properties back; "isNull" true nullifies the target. The payload never travels
// from the scripts into the program.
void statusResultFromScript(const QScriptValue &value, StatusResult &result);
