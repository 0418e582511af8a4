/*
 * Reads and builds key/value entries held as variant maps, with every lookup going through keyAt
 * and valueAt.
 */
#include "transactions/model/keyvaluelist.h"

namespace {
const QString KeyMember = QStringLiteral("Key");
const QString ValueMember = QStringLiteral("Value");
}

QVariantMap KeyValueList::entry(const QString &key, const QVariant &value)
{
    return QVariantMap{{KeyMember, key}, {ValueMember, value}};
}

int KeyValueList::indexOf(const QVariantList &list, const QString &name)
{
    for (int i = 0; i < list.size(); ++i) {
        if (keyAt(list, i) == name)
            return i;
    }
    return -1;
}

QString KeyValueList::keyAt(const QVariantList &list, int index)
{
    // An index outside the list or an entry that is no map yields an empty key instead of failing.
    return list.value(index).toMap().value(KeyMember).toString();
}

QVariant KeyValueList::valueAt(const QVariantList &list, int index)
{
    return list.value(index).toMap().value(ValueMember);
}

QString KeyValueList::textValue(const QVariantList &list, const QString &name)
{
    const int index = indexOf(list, name);
    if (index < 0)
        return QString();
    const QString text = valueAt(list, index).toString();
    // Keeps "found but without text" apart from "not found", which callers can tell by isNull().
    return text.isNull() ? QStringLiteral("") : text;
}
