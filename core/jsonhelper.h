#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// JSON text to and from Qt values, and QObjects to and from maps by property name.
class JsonHelper
{
public:
    // Parses one JSON value: an object (QVariantMap), an array (QVariantList), or a bare value
    // ("true", "12", "\"text\"", "null") as the web service sends for some actions, which
    // QJsonDocument refuses on its own. Whole numbers come back as qlonglong, others as double.
    // On failure returns an invalid QVariant, clears *ok and puts the reason in *errorText.
    static QVariant parse(const QByteArray &json, bool *ok = nullptr, QString *errorText = nullptr);

    // Compact JSON text of a value; bare values are written on their own ("true", "12", "\"a\"").
    static QByteArray serialize(const QVariant &value);

    // Every readable property of the object (objectName included) by name, except the ignored
    // ones; enum values as integers.
    static QVariantMap qobject2qvariant(const QObject *object, const QStringList &ignoredProperties = QStringList());

    // Writes each member of the map into the writable property of that name; members that name
    // no property are ignored.
    static void qvariant2qobject(const QVariantMap &map, QObject *object);
};
