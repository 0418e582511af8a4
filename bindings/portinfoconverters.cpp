/*
 * Turns port, network interface and HID records into plain script objects and back. The way out
 * copies each field into a fresh object, so a script that edits the object leaves the C++ record
 * alone. The way back looks keys up by name, along the prototype chain too, so a script may pass
 * an object it built itself. Key names must be spelt alike in both functions of a pair, as a
 * misspelt one reads as missing without a warning.
 */
#include "bindings/portinfoconverters.h"

namespace {
// A missing key reads as empty text; a key that is there reads as the script's own text of its
// value, "null" and "undefined" included.
QString text(const QScriptValue &object, const char *key)
{
    const QScriptValue value = object.property(QLatin1String(key), QScriptValue::ResolvePrototype);
    return value.isValid() ? value.toString() : QString();
}
} // namespace

QScriptValue qextSerialPortToScript(QScriptEngine *engine, const QextPortInfo &info)
{
    QScriptValue object = engine->newObject();
    object.setProperty(QStringLiteral("portName"), info.portName);
    object.setProperty(QStringLiteral("physName"), info.physName);
    object.setProperty(QStringLiteral("friendName"), info.friendName);
    object.setProperty(QStringLiteral("enumName"), info.enumName);
    object.setProperty(QStringLiteral("vendorID"), info.vendorID);
    object.setProperty(QStringLiteral("productID"), info.productID);
    return object;
}

void qextSerialPortFromScript(const QScriptValue &value, QextPortInfo &info)
{
    info.portName = text(value, "portName");
    info.physName = text(value, "physName");
    info.friendName = text(value, "friendName");
    info.enumName = text(value, "enumName");
    // toInt32 turns a missing key, or text that is no number, into 0. Number text follows the
    // script rules, so "0x0403" gives 1027 and "0403" gives 403.
    info.vendorID = value.property(QStringLiteral("vendorID"), QScriptValue::ResolvePrototype).toInt32();
    info.productID = value.property(QStringLiteral("productID"), QScriptValue::ResolvePrototype).toInt32();
}

QScriptValue localHostInfoToScript(QScriptEngine *engine, const LocalHostInfo &info)
{
    QScriptValue object = engine->newObject();
    object.setProperty(QStringLiteral("interfaceName"), info.interfaceName);
    object.setProperty(QStringLiteral("productName"), info.productName);
    object.setProperty(QStringLiteral("productId"), info.productId);
    object.setProperty(QStringLiteral("vendorId"), info.vendorId);
    // The array starts empty and grows with each index set below, so its length ends up equal to
    // info.addresses.size().
    QScriptValue addresses = engine->newArray(0);
    for (int i = 0; i < info.addresses.size(); ++i) {
        const QHostAddress &address = info.addresses.at(i);
        QScriptValue entry = engine->newObject();
        entry.setProperty(QStringLiteral("address"), address.toString());
        entry.setProperty(QStringLiteral("scopeId"), address.scopeId());
        // Both flags are false for an address of neither protocol, such as a null QHostAddress.
        entry.setProperty(QStringLiteral("isIP4"), address.protocol() == QAbstractSocket::IPv4Protocol);
        entry.setProperty(QStringLiteral("isIP6"), address.protocol() == QAbstractSocket::IPv6Protocol);
        addresses.setProperty(quint32(i), entry);
    }
    object.setProperty(QStringLiteral("addresses"), addresses);
    return object;
}

void localHostInfoFromScript(const QScriptValue &value, LocalHostInfo &info)
{
    info.interfaceName = text(value, "interfaceName");
    info.productName = text(value, "productName");
    info.productId = text(value, "productId");
    info.vendorId = text(value, "vendorId");
    const QScriptValue addresses = value.property(QStringLiteral("addresses"), QScriptValue::ResolvePrototype);
    if (!addresses.isArray())
        return;
    const qint32 length = addresses.property(QStringLiteral("length")).toInt32();
    // One address is appended for every index: an element that is no object or has no "address"
    // gives empty text and with it a null QHostAddress. Three elements with an unusable middle one
    // still give three addresses.
    for (qint32 i = 0; i < length; ++i)
        info.addresses.append(QHostAddress(text(addresses.property(quint32(i)), "address")));
}

QScriptValue hidInfoToScript(QScriptEngine *engine, const HIDDeviceInfo &info)
{
    QScriptValue object = engine->newObject();
    object.setProperty(QStringLiteral("friendlyName"), info.friendlyName);
    object.setProperty(QStringLiteral("vendorId"), info.vendorId);
    object.setProperty(QStringLiteral("productId"), info.productId);
    object.setProperty(QStringLiteral("serialNumber"), info.serialNumber);
    return object;
}

void hidInfoFromScript(const QScriptValue &value, HIDDeviceInfo &info)
{
    info.friendlyName = text(value, "friendlyName");
    // Both ids are read as text here, unlike those of the port record, so "0x0403" stays as
    // written.
    info.vendorId = text(value, "vendorId");
    info.productId = text(value, "productId");
    info.serialNumber = text(value, "serialNumber");
}
