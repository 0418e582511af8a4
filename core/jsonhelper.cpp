#include "core/jsonhelper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMetaProperty>

#include <cctype>
#include <cmath>

namespace {

// Doubles hold whole numbers exactly up to 2^53; beyond that a number stays a double.
const double LargestExactInteger = 9007199254740992.0;

// QJsonDocument reads every number as a double; ids and counts read back as whole numbers.
QVariant wholeNumbers(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) <= LargestExactInteger)
            return QVariant(static_cast<qlonglong>(number));
        return value;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = wholeNumbers(it.value());
        return map;
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant &item : list)
            item = wholeNumbers(item);
        return list;
    }
    default:
        return value;
    }
}

QString describe(const QJsonParseError &error, int offsetShift)
{
    return QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(qMax(0, error.offset - offsetShift));
}

} // namespace

QVariant JsonHelper::parse(const QByteArray &json, bool *ok, QString *errorText)
{
    auto fail = [&](const QString &reason) {
        if (ok)
            *ok = false;
        if (errorText)
            *errorText = reason;
        return QVariant();
    };
    auto succeed = [&](const QVariant &value) {
        if (ok)
            *ok = true;
        if (errorText)
            errorText->clear();
        return wholeNumbers(value);
    };

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error == QJsonParseError::NoError)
        return succeed(document.isObject() ? QVariant(document.object().toVariantMap())
                                           : QVariant(document.array().toVariantList()));
    // Only a bare value is worth a second parse: an object or an array that failed once fails
    // again, and a reply of megabytes would be copied and parsed twice for nothing.
    int first = 0;
    while (first < json.size() && std::isspace(static_cast<unsigned char>(json.at(first))))
        ++first;
    if (first == json.size() || json.at(first) == '[' || json.at(first) == '{')
        return fail(describe(error, 0));

    // A bare value: parse it as the one element of an array. More than one element means the
    // text held several values, which is not one JSON value.
    QJsonParseError wrappedError;
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + json + ']', &wrappedError);
    if (wrappedError.error != QJsonParseError::NoError)
        return fail(describe(wrappedError, 1));
    const QJsonArray array = wrapped.array();
    if (array.size() != 1)
        return fail(describe(error, 0));
    return succeed(array.first().toVariant());
}

namespace {

QByteArray qtJson(const QJsonValue &json)
{
    if (json.isObject())
        return QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact);
    if (json.isArray())
        return QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact);
    const QByteArray wrapped = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Qt writes every number through a double, which rounds whole numbers above 2^53 (ids of the web
// service among them): maps, lists and whole numbers are written here, everything else by Qt.
void write(const QVariant &value, QByteArray *out)
{
    switch (value.userType()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        // A hash has no order of its own; sorted keys write the same text every time, as a map does.
        const QVariantMap map = value.userType() == QMetaType::QVariantMap ? value.toMap() : [&value] {
            QVariantMap sorted;
            const QVariantHash hash = value.toHash();
            for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
                sorted.insert(it.key(), it.value());
            return sorted;
        }();
        out->append('{');
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (it != map.constBegin())
                out->append(',');
            out->append(qtJson(QJsonValue(it.key())));
            out->append(':');
            write(it.value(), out);
        }
        out->append('}');
        return;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        const QVariantList list = value.toList();
        out->append('[');
        for (int i = 0; i < list.size(); ++i) {
            if (i > 0)
                out->append(',');
            write(list.at(i), out);
        }
        out->append(']');
        return;
    }
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        out->append(QByteArray::number(value.toLongLong()));
        return;
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        out->append(QByteArray::number(value.toULongLong()));
        return;
    default:
        out->append(qtJson(QJsonValue::fromVariant(value)));
        return;
    }
}

} // namespace

QByteArray JsonHelper::serialize(const QVariant &value)
{
    QByteArray out;
    write(value, &out);
    return out;
}

QVariantMap JsonHelper::qobject2qvariant(const QObject *object, const QStringList &ignoredProperties)
{
    QVariantMap map;
    if (!object)
        return map;
    const QMetaObject *meta = object->metaObject();
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        const QString name = QString::fromLatin1(property.name());
        if (!property.isReadable() || ignoredProperties.contains(name))
            continue;
        QVariant value = property.read(object);
        if (property.isEnumType() && !property.isFlagType())
            value = value.toInt();
        map.insert(name, value);
    }
    return map;
}

void JsonHelper::qvariant2qobject(const QVariantMap &map, QObject *object)
{
    if (!object)
        return;
    const QMetaObject *meta = object->metaObject();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const int index = meta->indexOfProperty(it.key().toLatin1().constData());
        if (index < 0)
            continue;
        const QMetaProperty property = meta->property(index);
        if (!property.isWritable())
            continue;
        QVariant value = it.value();
        // Enum properties take names or plain ints only; JSON numbers arrive as qlonglong.
        if (property.isEnumType() && value.userType() != QMetaType::QString && value.canConvert<int>())
            value = value.toInt();
        property.write(object, value);
    }
}
