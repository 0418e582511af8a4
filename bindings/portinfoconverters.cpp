#include "bindings/portinfoconverters.h"

namespace {
QString text(const QScriptValue &object, const char *key)
{
    const QScriptValue value = object.property(QLatin1String(key), QScriptValue::ResolvePrototype);
    return value.isValid() && !value.isUndefined() && !value.isNull() ? value.toString() : QString();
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
    info.vendorID = value.property(QStringLiteral("vendorID"), QScriptValue::ResolvePrototype).toInt32();
    info.productID = value.property(QStringLiteral("productID"), QScriptValue::ResolvePrototype).toInt32();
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
    info.vendorId = text(value, "vendorId");
    info.productId = text(value, "productId");
    info.serialNumber = text(value, "serialNumber");
}
