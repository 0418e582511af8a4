/*
 * Checks JsonHelper in both directions: JSON text to QVariant, QVariant back to text, and QObject
 * properties to and from maps. The parsing tests fix three outcomes: a value, a syntax error with
 * the offset where it begins, or a refusal because a bound on depth, entries or values is passed.
 * They go through parse for the raw error text and through parseReply for the coded StatusResult
 * built around it. Sample supplies the properties for the mapping tests, and each test builds its
 * own inputs, so no state passes from one to the next.
 */
#include "core/errorprovider.h"
#include "core/jsonhelper.h"
#include "tests/support/testmain.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <limits>

// A model object with the property kinds that the transaction model fills from JSON.
class Sample : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count WRITE setCount)
    Q_PROPERTY(QString label READ label WRITE setLabel)
    Q_PROPERTY(bool active READ active WRITE setActive)
    Q_PROPERTY(Kind kind READ kind WRITE setKind)
    Q_PROPERTY(QString readOnly READ readOnly)
public:
    // The tests rely on these numbers: a JSON 1 must arrive as First, and Second must come out as
    // 2.
    enum Kind { None = 0, First = 1, Second = 2 };
    // Registers Kind with the meta-object system, which lets a plain integer from JSON be written
    // to the kind property.
    Q_ENUM(Kind)

    int count() const { return m_count; }
    void setCount(int count) { m_count = count; }
    QString label() const { return m_label; }
    void setLabel(const QString &label) { m_label = label; }
    bool active() const { return m_active; }
    void setActive(bool active) { m_active = active; }
    Kind kind() const { return m_kind; }
    void setKind(Kind kind) { m_kind = kind; }
    // The property has no WRITE accessor, so a "readOnly" key in a map must leave this value as it
    // is.
    QString readOnly() const { return QStringLiteral("fixed"); }

private:
    int m_count = 0;
    QString m_label;
    bool m_active = false;
    Kind m_kind = None;
};

// Qt Test runs each private slot as a test. A slot whose name ends in _data runs first and
// supplies rows for the slot of the same name, which then runs once per row. The QFETCH names and
// types must match the addColumn calls, or the test aborts.
class TestJsonHelper : public QObject
{
    Q_OBJECT

private slots:
    void parsesDocumentsAndBareValues_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("an object") << QByteArray("{\"a\":1,\"b\":[true,\"x\"]}")
                                   << QVariant(QVariantMap{{"a", 1LL}, {"b", QVariantList{true, "x"}}});
        // Whole numbers are expected as qlonglong and fractions as double, even side by side in
        // one array.
        QTest::newRow("an array") << QByteArray("[1, 2.5]") << QVariant(QVariantList{1LL, 2.5});
        QTest::newRow("bare true") << QByteArray("true") << QVariant(true);
        QTest::newRow("bare false with blanks around") << QByteArray(" false\r\n") << QVariant(false);
        QTest::newRow("a bare whole number") << QByteArray("42") << QVariant(42LL);
        QTest::newRow("a bare negative fraction") << QByteArray("-1.5") << QVariant(-1.5);
        QTest::newRow("a bare string") << QByteArray("\"started\"") << QVariant(QStringLiteral("started"));
        QTest::newRow("a bare string with blanks after it")
            << QByteArray("\"a, b\" \r\n") << QVariant(QStringLiteral("a, b"));
        // The three bytes are the UTF-8 byte order mark. The \xBF escape ends at the brace because
        // that is no hex digit; a letter from a to f there would be read as part of the escape.
        QTest::newRow("an object after a byte order mark")
            << QByteArray("\xEF\xBB\xBF{\"a\":[]}") << QVariant(QVariantMap{{"a", QVariantList{}}});
        // This is 2^53 - 1; up to here a double still holds each whole number exactly.
        QTest::newRow("a large id stays whole") << QByteArray("9007199254740991") << QVariant(9007199254740991LL);
        // Passing through a double would turn this id into 12345678901234568, so the digits have
        // to be read as a 64-bit integer.
        QTest::newRow("an id above 2^53 stays exact")
            << QByteArray("{\"Id\":12345678901234567}") << QVariant(QVariantMap{{"Id", 12345678901234567LL}});
    }
    void parsesDocumentsAndBareValues()
    {
        QFETCH(QByteArray, json);
        QFETCH(QVariant, expected);
        // Both outputs start with the opposite of what is expected, so the checks also prove that
        // parse sets ok and clears an old error text on success.
        bool ok = false;
        QString error = QStringLiteral("stale");
        const QVariant value = JsonHelper::parse(json, &ok, &error);
        QVERIFY(ok);
        QVERIFY(error.isEmpty());
        QCOMPARE(value, expected);
        // QVariant compares numbers by value across types, so 42.0 would pass as 42LL above. The
        // type check catches that, though just for the outermost value, not for elements inside
        // lists and maps.
        QCOMPARE(value.userType(), expected.userType());
    }

    void bareNullParses()
    {
        bool ok = false;
        const QVariant value = JsonHelper::parse("null", &ok);
        QVERIFY(ok);
        // An invalid QVariant, which refused text yields, is null as well, so it is ok that tells
        // a parsed null from a failure.
        QVERIFY(value.isNull());
    }

    void refusesWhatIsNotOneJsonValue_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("only blanks") << QByteArray("  \n");
        QTest::newRow("two bare values") << QByteArray("1,2");
        QTest::newRow("a word that is not a literal") << QByteArray("yes");
        QTest::newRow("an unterminated object") << QByteArray("{\"a\":1");
        QTest::newRow("an unterminated string") << QByteArray("\"abc");
        // Put between brackets this reads [1],[2], where the first array ends early, so wrapping a
        // bare value must not make such text acceptable.
        QTest::newRow("text that closes the wrapping array") << QByteArray("1],[2");
        QTest::newRow("an html page") << QByteArray("<html><body>error</body></html>");
    }
    void refusesWhatIsNotOneJsonValue()
    {
        QFETCH(QByteArray, json);
        // Starts as true so that a parse that fails without writing ok would be noticed.
        bool ok = true;
        QString error;
        const QVariant value = JsonHelper::parse(json, &ok, &error);
        QVERIFY(!ok);
        QVERIFY(!value.isValid());
        QVERIFY(!error.isEmpty());
    }

    // A document that fails is parsed once: its error is the one the parser found in it, not
    // one of a second, wrapped copy.
    void aBrokenDocumentIsParsedOnce_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("an object with text after it") << QByteArray("{\"a\":1} x");
        QTest::newRow("two arrays") << QByteArray("[1,2] [3]");
        // Replacing each "11" with "1," turns 18000 digits into 9000 numbers with a comma after
        // each, and the text then stops inside the array. That stays below the 10000 entries
        // parseReply is held to in a later test, so the syntax error is what shows.
        QTest::newRow("a long object cut short") << "  {\"steps\":[" + QByteArray(18000, '1').replace("11", "1,");
    }

    void aBrokenDocumentIsParsedOnce()
    {
        QFETCH(QByteArray, json);
        QJsonParseError expected;
        // Qt's parser run directly on the unwrapped text gives the reference. If the helper
        // reported on a copy with a bracket put in front, its offset would be one too high.
        QJsonDocument::fromJson(json, &expected);
        bool ok = true;
        QString error;
        JsonHelper::parse(json, &ok, &error);
        QVERIFY(!ok);
        QCOMPARE(error, QStringLiteral("%1 at offset %2").arg(expected.errorString()).arg(expected.offset));
    }

    // Anything after the first value at the top level is refused where it begins, worded as the
    // parser words text after an object, and before anything is built: a bare value followed by
    // megabytes of "{}" is not built whole first as one array.
    void textAfterTheFirstValueIsRefusedWhereItBegins_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("offset");
        QTest::newRow("a number, then objects") << QByteArray("0,{},{}") << 1;
        QTest::newRow("numbers in a row") << QByteArray("0,0,0") << 1;
        // Blanks between the values are skipped before the offset is taken: the first string fills
        // bytes 0 to 2, the blank is byte 3, and the second string begins at 4.
        QTest::newRow("two strings") << QByteArray("\"a\" \"b\"") << 4;
        QTest::newRow("a number, then an open array") << QByteArray("1 [") << 2;
        QTest::newRow("a literal, then a string without a blank") << QByteArray("true\"x\"") << 4;
        QTest::newRow("a string, then a closing bracket") << QByteArray("\"a\"]") << 3;
        QTest::newRow("an object, then a word") << QByteArray("{\"a\":1} x") << 8;
        // Grows to about 3.9 MiB by three bytes a step, some 1.3 million objects, yet the expected
        // offset is still 1, the first comma.
        QByteArray objects("0");
        while (objects.size() < 3900 * 1024)
            objects += ",{}";
        QTest::newRow("3.9 MiB of empty objects after a number") << objects << 1;
        QByteArray numbers("0");
        while (numbers.size() < 3900 * 1024)
            numbers += ",1";
        QTest::newRow("3.9 MiB of numbers after a number") << numbers << 1;
    }
    void textAfterTheFirstValueIsRefusedWhereItBegins()
    {
        QFETCH(QByteArray, json);
        QFETCH(int, offset);
        // Constructed before the calls in each test that uses parseReply; the tests that call just
        // parse do without it.
        ErrorProvider errors;
        QJsonParseError garbage;
        // Setting the error code is enough to get Qt's own wording from errorString, so the
        // expected text follows the Qt in use. The offset comes from the row instead.
        garbage.error = QJsonParseError::GarbageAtEnd;
        const QString reason = QStringLiteral("%1 at offset %2").arg(garbage.errorString()).arg(offset);
        bool ok = true;
        QString error;
        QVERIFY(!JsonHelper::parse(json, &ok, &error).isValid());
        QVERIFY(!ok);
        QCOMPARE(error, reason);
        // A sentinel: a refused reply must leave the caller's variable unwritten.
        QVariant value = QStringLiteral("untouched");
        const StatusResult refused = JsonHelper::parseReply(json, QStringLiteral("Test"), &value);
        // The long rows hold far more entries than a reply may, yet they get the code for text
        // that does not parse, so the check for trailing text comes before the bounds.
        QCOMPARE(refused.errorCode(), QStringLiteral("CSV_007"));
        QCOMPARE(refused.errorString(), QStringLiteral("Failed to parse json with message '%1'").arg(reason));
        QCOMPARE(value, QVariant(QStringLiteral("untouched")));
    }

    // Small bounds, so that each row shows one of them from both sides.
    void boundsRefuseWhatWouldExpandPastThem_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("refusal");
        // An empty refusal means that the row must parse.
        QTest::newRow("four elements of an array parse") << QByteArray("[1,2,3,4]") << "";
        QTest::newRow("a fifth element is refused")
            << QByteArray("[1,2,3,4,5]")
            << "more entries in one object or array than the 4 a document may hold, at offset 8";
        QTest::newRow("members of an object count as entries")
            << QByteArray("{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5}")
            << "more entries in one object or array than the 4 a document may hold, at offset 24";
        // The outer array, the object and the inner array make three levels; an empty container
        // counts as a level too.
        QTest::newRow("three levels of nesting parse") << QByteArray("[{\"a\":[]}]") << "";
        QTest::newRow("a fourth level is refused")
            << QByteArray("[[[[]]]]") << "more levels of nesting than the 3 a document may hold, at offset 3";
        // The containers count as well: one outer array, two inner arrays with two numbers each,
        // and the 5 make 1 + 3 + 3 + 1 = 8.
        QTest::newRow("eight values in all parse") << QByteArray("[[1,2],[3,4],5]") << "";
        // The third inner array is the eighth value, so the 5 inside it, at offset 14, is the
        // ninth.
        QTest::newRow("values of every level add up to the ninth")
            << QByteArray("[[1,2],[3,4],[5]]") << "more values than the 8 a document may hold, at offset 14";
        // The second string starts with an escaped quote, which must not end it. The third is an
        // escaped backslash, so the quote after it does end it. Mistaking either would count the
        // brackets and commas as structure.
        QTest::newRow("brackets, commas and escaped quotes inside strings are text")
            << QByteArray("[\"[[[[,,,,\", \"\\\"],{,,,,\", \"\\\\\"]") << "";
        QTest::newRow("empty objects and arrays hold no entries") << QByteArray("[{},[],{},[]]") << "";
        QTest::newRow("a bare value is one value") << QByteArray("\"[[[[,,,,\"") << "";
    }
    void boundsRefuseWhatWouldExpandPastThem()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, refusal);
        JsonBounds bounds;
        bounds.maximumDepth = 3;
        bounds.maximumEntries = 4;
        bounds.maximumValues = 8;
        bool ok = false;
        QString error;
        const QVariant value = JsonHelper::parse(json, &ok, &error, bounds);
        // On success the error must be empty, which is what such a row holds in refusal, so one
        // comparison serves both kinds of row.
        QCOMPARE(error, refusal);
        QCOMPARE(ok, refusal.isEmpty());
        QCOMPARE(value.isValid(), refusal.isEmpty());
    }

    // A few MiB of empty objects would be a million maps: the count stops at the bound, long
    // before the end of the text, and nothing is built from it.
    void aHostileReplyIsRefusedWhereItPassesTheBound_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("bound");
        QByteArray objects("[{}");
        while (objects.size() < 3900 * 1024)
            objects += ",{}";
        objects += ']';
        QTest::newRow("3.9 MiB of empty objects in one array") << objects << "entries in one object or array" << 10000;
        // Each list has nine numbers, so it adds ten values but one entry to the outer array. The
        // 20000 values are used up after about 2000 lists, well before the 10000 entries.
        QByteArray lists("[");
        while (lists.size() < 3900 * 1024)
            lists += "[1,2,3,4,5,6,7,8,9],";
        lists += "[]]";
        QTest::newRow("3.9 MiB of short lists") << lists << "values" << 20000;
        QTest::newRow("nesting a thousand deep")
            << QByteArray(1000, '[') + QByteArray(1000, ']') << "levels of nesting" << 32;
    }
    void aHostileReplyIsRefusedWhereItPassesTheBound()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, what);
        QFETCH(int, bound);
        ErrorProvider errors;
        QVariant value = QStringLiteral("untouched");
        const StatusResult refused = JsonHelper::parseReply(json, QStringLiteral("Test"), &value);
        // Passing a bound has its own code, distinct from the CSV_007 of text that does not parse.
        QCOMPARE(refused.errorCode(), QStringLiteral("CSV_011"));
        QVERIFY(refused.isFailure());
        QCOMPARE(value, QVariant(QStringLiteral("untouched")));
        // The pattern is anchored at both ends to fix the whole message, and it captures the
        // offset because that differs from row to row.
        const QRegularExpression message(
            QStringLiteral("^The json reply holds more %1 than the %2 a reply may hold \\(refused at offset (\\d+)\\)$")
                .arg(QRegularExpression::escape(what))
                .arg(bound));
        const QRegularExpressionMatch match = message.match(refused.errorString());
        QVERIFY2(match.hasMatch(), qPrintable(refused.errorString()));
        // Each value takes at most eight bytes of these texts: the count stopped at the bound.
        QVERIFY2(match.captured(1).toInt() <= 8 * qMax(bound, 1000), qPrintable(match.captured(1)));
    }

    void aReplyWithinTheBoundsParsesAndOneThatDoesNotParseIsCsv007()
    {
        ErrorProvider errors;
        // As many key/value parameters as the bounds allow: 1 + 6666 * 3 values.
        QByteArray parameters("[");
        // The first pair gets no comma in front. The total is 19999 values against a bound of
        // 20000; one more pair would make 20002.
        for (int i = 0; i < 6666; ++i)
            parameters += (i ? "," : "") + QByteArray("{\"Key\":\"k\",\"Value\":") + QByteArray::number(i) + '}';
        parameters += ']';
        QVariant value;
        // A null StatusResult is how parseReply reports success.
        QVERIFY(JsonHelper::parseReply(parameters, QStringLiteral("Test"), &value).isNull());
        QCOMPARE(value.toList().size(), 6666);
        QCOMPARE(value.toList().last().toMap().value(QStringLiteral("Value")), QVariant(6665LL));

        const StatusResult broken = JsonHelper::parseReply("{\"a\":", QStringLiteral("Test"), &value);
        QCOMPARE(broken.errorCode(), QStringLiteral("CSV_007"));
        QVERIFY(broken.errorString().startsWith(QStringLiteral("Failed to parse json with message '")));
    }

    void serializesCompactly_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("json");
        // QVariantMap keeps its keys sorted, so the order of members in the text is predictable.
        QTest::newRow("an object") << QVariant(QVariantMap{{"Key", "a"}, {"Value", "b"}})
                                   << QByteArray("{\"Key\":\"a\",\"Value\":\"b\"}");
        QTest::newRow("an empty list") << QVariant(QVariantList{}) << QByteArray("[]");
        QTest::newRow("a bare boolean") << QVariant(true) << QByteArray("true");
        QTest::newRow("a bare number") << QVariant(12) << QByteArray("12");
        QTest::newRow("a bare string with a quote") << QVariant(QStringLiteral("a\"b")) << QByteArray("\"a\\\"b\"");
        QTest::newRow("an id above 2^53 is written exactly")
            << QVariant(QVariantMap{{"Id", 12345678901234567LL}}) << QByteArray("{\"Id\":12345678901234567}");
        // Both ends of the 64-bit range must survive; neither neighbour of the upper end that a
        // double can hold is equal to it.
        QTest::newRow("the largest whole numbers in a list")
            << QVariant(QVariantList{std::numeric_limits<qlonglong>::max(), std::numeric_limits<qlonglong>::min()})
            << QByteArray("[9223372036854775807,-9223372036854775808]");
        QTest::newRow("a fraction stays a fraction")
            << QVariant(QVariantList{2.5, -0.125}) << QByteArray("[2.5,-0.125]");
        // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, so exact
        // writing must also reach nested values. An invalid QVariant is written as null.
        QTest::newRow("nested maps and lists keep their ids")
            << QVariant(QVariantMap{{"A", QVariantList{QVariantMap{{"B", 9007199254740993LL}}}}, {"C", QVariant()}})
            << QByteArray("{\"A\":[{\"B\":9007199254740993}],\"C\":null}");
    }
    void serializesCompactly()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, json);
        QCOMPARE(JsonHelper::serialize(value), json);
        bool ok = false;
        // The round trip is compared as text because types may change on the way: 12 goes in as an
        // int and is read back as a qlonglong.
        QCOMPARE(JsonHelper::serialize(JsonHelper::parse(json, &ok)), json);
        QVERIFY(ok);
    }

    void objectsBecomeMapsByPropertyName()
    {
        Sample sample;
        sample.setObjectName(QStringLiteral("s1"));
        sample.setCount(3);
        sample.setLabel(QStringLiteral("x"));
        sample.setKind(Sample::Second);
        // The second argument lists properties to leave out, hence no "active" among the keys
        // below. "objectName" is there because QObject itself declares it.
        const QVariantMap map = JsonHelper::qobject2qvariant(&sample, {QStringLiteral("active")});
        QCOMPARE(map.keys(), (QStringList{"count", "kind", "label", "objectName", "readOnly"}));
        QCOMPARE(map.value("count"), QVariant(3));
        // The enum comes out as its number, not as its name.
        QCOMPARE(map.value("kind"), QVariant(2));
        QCOMPARE(map.value("objectName"), QVariant(QStringLiteral("s1")));
        QCOMPARE(JsonHelper::serialize(map),
                 QByteArray("{\"count\":3,\"kind\":2,\"label\":\"x\",\"objectName\":\"s1\",\"readOnly\":\"fixed\"}"));
        QVERIFY(JsonHelper::qobject2qvariant(nullptr).isEmpty());
    }

    void mapsFillWritablePropertiesAndIgnoreTheRest()
    {
        Sample sample;
        bool ok = false;
        // The text covers each property Sample declares, with values that differ from the
        // defaults, plus one key that Sample does not have.
        const QVariant parsed = JsonHelper::parse(
            "{\"count\":7,\"label\":\"step\",\"active\":true,\"kind\":1,\"readOnly\":\"changed\",\"Unknown\":5}", &ok);
        QVERIFY(ok);
        JsonHelper::qvariant2qobject(parsed.toMap(), &sample);
        QCOMPARE(sample.count(), 7);
        QCOMPARE(sample.label(), QStringLiteral("step"));
        QVERIFY(sample.active());
        QCOMPARE(sample.kind(), Sample::First);
        QCOMPARE(sample.readOnly(), QStringLiteral("fixed"));
        // QObject::setProperty with an undeclared name would add a dynamic property, so unknown
        // keys have to be skipped before any such write.
        QVERIFY(!sample.property("Unknown").isValid()); // no dynamic property appears
        // Nothing is asserted after this; the test passes if the call with a null target returns.
        JsonHelper::qvariant2qobject(parsed.toMap(), nullptr);
    }
};

// The moc output is included below because the Q_OBJECT classes are declared in this source file
// rather than in a header.
FERROW_TEST_MAIN(TestJsonHelper)
#include "tst_jsonhelper.moc"
