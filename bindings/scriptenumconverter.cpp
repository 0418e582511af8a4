/*
 * Writes the script source of an enum object from Qt's meta data and evaluates it in the engine.
 * defineScriptEnumObject finds the enumeration, scriptEnumText builds the text, and an empty text
 * is not evaluated.
 */
#include "bindings/scriptenumconverter.h"

#include <QMetaEnum>
#include <QStringList>
#include <QtDebug>

QString scriptEnumText(const QMetaEnum &metaEnum)
{
    // Without a key the closing else would follow no if, and the text would not parse.
    if (metaEnum.keyCount() < 1)
        return QString();
    QStringList properties;
    QStringList tests;
    // Declaration order, not a hash's: Qt 5 seeds its hashes per process, and scripts that list
    // an enum object's keys would see them in another order on every run.
    for (int i = 0; i < metaEnum.keyCount(); ++i) {
        const QString key = QString::fromLatin1(metaEnum.key(i));
        const int value = metaEnum.value(i);
        properties << QStringLiteral("%1: %2,").arg(key).arg(value);
        // Keys sharing a value each get a test, but the first one declared answers: with A = 1 and
        // B = 1, getName(1) gives 'A'.
        tests << QStringLiteral("%2 (enumValue == %1)")
                     .arg(value)
                     .arg(i == 0 ? QStringLiteral("if") : QStringLiteral("else if"));
        tests << QStringLiteral(" return '%1';").arg(key);
    }
    QStringList lines;
    lines << QStringLiteral("var %1 = {").arg(QString::fromLatin1(metaEnum.name()));
    lines << properties;
    lines << QStringLiteral("getName: function(enumValue)") << QStringLiteral("{");
    lines << tests;
    lines << QStringLiteral("else") << QStringLiteral(" return 'Unknown-' + enumValue;") << QStringLiteral("}")
          << QStringLiteral("};");
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

void defineScriptEnumObject(QScriptEngine *engine, const QMetaObject &metaObject, const QString &enumName)
{
    const int index = metaObject.indexOfEnumerator(enumName.toLatin1().constData());
    if (index < 0) {
        qWarning() << "registerEnum: Could not find enum named:" << enumName
                   << "in metadata for class:" << metaObject.className();
        return;
    }
    const QString text = scriptEnumText(metaObject.enumerator(index));
    // evaluate runs in the engine's current context, so the var becomes a global object only when
    // no script function is running.
    if (!text.isEmpty())
        engine->evaluate(text, QString(), 1);
}
