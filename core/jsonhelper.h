#pragma once

#include "core/statusresult.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// What one parsed document may expand to. A reply of a few MiB can hold a million empty
// objects, each a map of its own once parsed: ninety times the text in memory, and seconds of
// work on the thread that parses it. The web service's replies hold a few hundred values.
struct JsonBounds
{
    // Objects and arrays inside one another; the service's replies nest five deep.
    int maximumDepth = 32;
    // Members of one object, or elements of one array.
    int maximumEntries = 10000;
    // Every value of the document: itself, each member's value and each element.
    int maximumValues = 20000;
};

// JSON text to and from Qt values, and QObjects to and from maps by property name.
class JsonHelper
{
public:
    // Parses one JSON value: an object (QVariantMap), an array (QVariantList), or a bare value
    // ("true", "12", "\"text\"", "null") as the web service sends for some actions, which
    // QJsonDocument refuses on its own. Whole numbers come back as qlonglong, others as double.
    // A text that would expand past the bounds is refused, after a count that stops at the
    // bound, before anything is built from it; so is one with anything after its first value.
    // On failure returns an invalid QVariant, clears *ok and puts the reason in *errorText.
    static QVariant parse(const QByteArray &json, bool *ok = nullptr, QString *errorText = nullptr,
                          const JsonBounds &bounds = JsonBounds());

    // Parses what a server sent. Returns a null result and fills *value when it parsed;
    // "CSV_011" from `source` when it would expand past the bounds, "CSV_007" when it is not
    // one JSON value.
    static StatusResult parseReply(const QByteArray &json, const QString &source, QVariant *value,
                                   const JsonBounds &bounds = JsonBounds());

    // Compact JSON text of a value; bare values are written on their own ("true", "12", "\"a\"").
    static QByteArray serialize(const QVariant &value);

    // Every readable property of the object (objectName included) by name, except the ignored
    // ones; enum values as integers.
    static QVariantMap qobject2qvariant(const QObject *object, const QStringList &ignoredProperties = QStringList());

    // Writes each member of the map into the writable property of that name; members that name
    // no property are ignored.
    static void qvariant2qobject(const QVariantMap &map, QObject *object);
};
