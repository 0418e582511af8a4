#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// The parameter and result lists of steps and requests: each entry a map {"Key": name,
// "Value": value}, kept in the order the web service or the caller gave them, the same key
// possibly more than once.
class KeyValueList
{
public:
    static QVariantMap entry(const QString &key, const QVariant &value);
    // The position of the first entry whose "Key" reads as exactly `name` (case-sensitive,
    // whole text; an entry without "Key" reads as empty); -1 when there is none.
    static int indexOf(const QVariantList &list, const QString &name);
    // The "Key" of the entry at `index` as text: empty when the entry has none.
    static QString keyAt(const QVariantList &list, int index);
    // The "Value" of the entry at `index`: an invalid variant when the entry has none.
    static QVariant valueAt(const QVariantList &list, int index);
    // The first entry's "Value" as text, quietly: a null text when no entry has the name, an
    // empty one when the entry has no "Value".
    static QString textValue(const QVariantList &list, const QString &name);
};
