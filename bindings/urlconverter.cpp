#include "bindings/urlconverter.h"

QScriptValue urlToScript(QScriptEngine *engine, const QUrl &url)
{
    Q_UNUSED(engine)
    return QScriptValue(url.toString());
}

void urlFromScript(const QScriptValue &value, QUrl &url)
{
    // A URL object from the program keeps its own form; anything else is read as text, the way
    // scripts write addresses. Text that is no URL gives an invalid one, which the requests refuse.
    if (value.isVariant() && value.toVariant().userType() == QMetaType::QUrl)
        url = value.toVariant().toUrl();
    else if (value.isNull() || value.isUndefined())
        url = QUrl();
    else
        url = QUrl(value.toString(), QUrl::StrictMode);
}

void registerUrlConverter(QScriptEngine *engine)
{
    qScriptRegisterMetaType<QUrl>(engine, &urlToScript, &urlFromScript, QScriptValue());
}
