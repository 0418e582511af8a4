#include "core/instancemessage.h"

#include "core/commandline.h"

InstanceMessage InstanceMessage::parse(const QString &text)
{
    InstanceMessage message;
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals < 0) {
        message.m_key = text.trimmed();
        return message;
    }
    message.m_key = text.left(equals).trimmed();
    message.m_value = text.mid(equals + 1).trimmed();
    message.m_hasValue = true;
    return message;
}

QString InstanceMessage::forArgument(const QString &name, const QString &value)
{
    if (name == QLatin1String("url"))
        return QStringLiteral("url=%1").arg(value);
    if (name == QLatin1String("file"))
        return QStringLiteral("file=%1").arg(value);
    if (CommandLine::isSettingName(name))
        return QStringLiteral("%1=%2").arg(name, value);
    return QString();
}

InstanceMessage::Kind InstanceMessage::kind() const
{
    if (m_key == QLatin1String("url"))
        return Url;
    if (m_key == QLatin1String("file"))
        return File;
    if (CommandLine::isSettingName(m_key))
        return Setting;
    return Unknown;
}

QString InstanceMessage::settingName() const
{
    return CommandLine::settingNameOf(m_key);
}
