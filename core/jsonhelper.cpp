#include "core/jsonhelper.h"

#include "core/errorprovider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMetaProperty>
#include <QtDebug>

#include <cctype>
#include <cmath>
#include <vector>

namespace {

// Doubles hold whole numbers exactly up to 2^53; beyond that a number stays a double.
const double LargestExactInteger = 9007199254740992.0;

// A text past one of the bounds: which one, and the offset where the count passed it.
struct Refusal
{
    const char *what = nullptr;
    int bound = 0;
    int offset = -1;
    bool isNull() const { return what == nullptr; }
};

// What the count found: a bound passed, or the offset of text after the document's one value
// (-1 when there is none).
struct Scan
{
    Refusal refusal;
    int textAfterValue = -1;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Counts what the text would expand to, building nothing, and stops at the first bound it
// passes: a reply of a million empty objects is refused after the first bound's worth of them.
// It stops too where anything follows the first value at the top level: "0,{},{},..." is no
// one value, and read as one it would be built whole before it was refused. Strings are skipped
// whole, escapes included; a text that is otherwise no JSON is counted as far as it goes and
// left to the parser to refuse.
Scan scan(const QByteArray &json, const JsonBounds &bounds)
{
    // Entries so far of each object or array still open, innermost last; never deeper than
    // the bound.
    std::vector<int> entries;
    entries.reserve(static_cast<size_t>(qMax(0, bounds.maximumDepth)) + 1);
    int values = 1;
    bool inString = false;
    bool escaped = false;
    bool awaitingFirstEntry = false;
    // The top level's one value: a bare word or number under way, and whether it has ended.
    bool inBareValue = false;
    bool valueEnded = false;
    const char *data = json.constData();
    const int size = json.size();
    auto countEntry = [&](int offset) {
        if (++entries.back() > bounds.maximumEntries)
            return Refusal{"entries in one object or array", bounds.maximumEntries, offset};
        if (++values > bounds.maximumValues)
            return Refusal{"values", bounds.maximumValues, offset};
        return Refusal();
    };
    // The parser skips a UTF-8 byte order mark before the value.
    int i = json.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    for (; i < size; ++i) {
        const char c = data[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"') {
                inString = false;
                valueEnded = entries.empty();
            }
            continue;
        }
        if (isBlank(c)) {
            valueEnded = valueEnded || inBareValue;
            inBareValue = false;
            continue;
        }
        if (entries.empty()) {
            const bool structural = c == '[' || c == '{' || c == ']' || c == '}' || c == ',' || c == ':' || c == '"';
            if (valueEnded || (inBareValue && structural))
                return Scan{Refusal(), i};
            if (!structural) {
                inBareValue = true;
                continue;
            }
        }
        if (c == ']' || c == '}') {
            if (!entries.empty())
                entries.pop_back();
            awaitingFirstEntry = false;
            valueEnded = entries.empty();
            continue;
        }
        // Anything else inside an object or array that has no entry yet begins its first.
        if (awaitingFirstEntry) {
            awaitingFirstEntry = false;
            const Refusal refusal = countEntry(i);
            if (!refusal.isNull())
                return Scan{refusal};
        }
        if (c == ',' && !entries.empty()) {
            const Refusal refusal = countEntry(i);
            if (!refusal.isNull())
                return Scan{refusal};
        } else if (c == '[' || c == '{') {
            if (int(entries.size()) >= bounds.maximumDepth)
                return Scan{Refusal{"levels of nesting", bounds.maximumDepth, i}};
            entries.push_back(0);
            awaitingFirstEntry = true;
        } else if (c == '"') {
            inString = true;
        }
    }
    return Scan();
}

// QJsonDocument reads fractions and numbers past 2^63 as doubles; ids and counts read back as
// whole numbers. One pass from the document to Qt values, so nothing is copied twice.
QVariant toVariant(const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::Object: {
        QVariantMap map;
        const QJsonObject object = json.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            map.insert(it.key(), toVariant(it.value()));
        return map;
    }
    case QJsonValue::Array: {
        QVariantList list;
        const QJsonArray array = json.toArray();
        list.reserve(array.size());
        for (const QJsonValue &item : array)
            list.append(toVariant(item));
        return list;
    }
    default: {
        const QVariant value = json.toVariant();
        if (value.userType() != QMetaType::Double)
            return value;
        const double number = value.toDouble();
        if (std::isfinite(number) && std::floor(number) == number && std::fabs(number) <= LargestExactInteger)
            return QVariant(static_cast<qlonglong>(number));
        return value;
    }
    }
}

QString describe(const QJsonParseError &error, int offsetShift)
{
    return QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(qMax(0, error.offset - offsetShift));
}

QString describe(const Refusal &refusal)
{
    return QStringLiteral("more %1 than the %2 a document may hold, at offset %3")
        .arg(QLatin1String(refusal.what))
        .arg(refusal.bound)
        .arg(refusal.offset);
}

struct Parsed
{
    QVariant value;
    Refusal refusal;
    // Why the text is no JSON value; empty when it is one.
    QString malformed;
};

Parsed parseBounded(const QByteArray &json, const JsonBounds &bounds)
{
    Parsed parsed;
    const Scan scanned = scan(json, bounds);
    parsed.refusal = scanned.refusal;
    if (!parsed.refusal.isNull())
        return parsed;
    if (scanned.textAfterValue >= 0) {
        // Worded as the parser words the same fault after an object or an array.
        QJsonParseError garbage;
        garbage.error = QJsonParseError::GarbageAtEnd;
        garbage.offset = scanned.textAfterValue;
        parsed.malformed = describe(garbage, 0);
        return parsed;
    }

    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error == QJsonParseError::NoError) {
        parsed.value = document.isObject() ? toVariant(document.object()) : toVariant(document.array());
        return parsed;
    }
    // Only a bare value is worth a second parse: an object or an array that failed once fails
    // again, and a reply of megabytes would be copied and parsed twice for nothing.
    int first = 0;
    while (first < json.size() && std::isspace(static_cast<unsigned char>(json.at(first))))
        ++first;
    if (first == json.size() || json.at(first) == '[' || json.at(first) == '{') {
        parsed.malformed = describe(error, 0);
        return parsed;
    }

    // A bare value, alone at the top level as the count has made sure: parse it as the one
    // element of an array.
    QJsonParseError wrappedError;
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + json + ']', &wrappedError);
    if (wrappedError.error != QJsonParseError::NoError) {
        parsed.malformed = describe(wrappedError, 1);
        return parsed;
    }
    const QJsonArray array = wrapped.array();
    if (array.size() != 1) {
        parsed.malformed = describe(error, 0);
        return parsed;
    }
    parsed.value = toVariant(array.first());
    return parsed;
}

} // namespace

QVariant JsonHelper::parse(const QByteArray &json, bool *ok, QString *errorText, const JsonBounds &bounds)
{
    const Parsed parsed = parseBounded(json, bounds);
    const bool parsedOk = parsed.refusal.isNull() && parsed.malformed.isEmpty();
    if (ok)
        *ok = parsedOk;
    if (errorText)
        *errorText = parsedOk ? QString() : !parsed.refusal.isNull() ? describe(parsed.refusal) : parsed.malformed;
    return parsed.value;
}

StatusResult JsonHelper::parseReply(const QByteArray &json, const QString &source, QVariant *value,
                                    const JsonBounds &bounds)
{
    const Parsed parsed = parseBounded(json, bounds);
    if (!parsed.refusal.isNull()) {
        qWarning().noquote() << source << "refuses a json reply of" << json.size()
                             << "bytes:" << describe(parsed.refusal);
        return ErrorProvider::Helper().Warning(
            QStringLiteral("CSV_011"), source,
            {QLatin1String(parsed.refusal.what), parsed.refusal.bound, parsed.refusal.offset});
    }
    if (!parsed.malformed.isEmpty())
        return ErrorProvider::Helper().Warning(QStringLiteral("CSV_007"), source, {parsed.malformed});
    if (value)
        *value = parsed.value;
    return StatusResult();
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
