#include "core/instancemessage.h"

#include "core/commandline.h"

#include <QUrl>

namespace {
// The receiver splits at the first "=" and trims both sides: an "=" in a name, blanks at the
// edges of a name or value, and "%" itself travel percent-encoded, so the running instance reads
// what this one read. Ordinary names and values go as they are.
QString escaped(const QString &text, bool isName)
{
    int first = 0;
    while (first < text.size() && text.at(first).isSpace())
        ++first;
    int last = text.size() - 1;
    while (last >= first && text.at(last).isSpace())
        --last;
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%') || (isName && c == QLatin1Char('=')) || i < first || i > last)
            out += QString::fromLatin1(QUrl::toPercentEncoding(QString(c)));
        else
            out += c;
    }
    return out;
}

QString unescaped(const QString &text)
{
    return text.contains(QLatin1Char('%')) ? QUrl::fromPercentEncoding(text.toUtf8()) : text;
}
} // namespace

InstanceMessage InstanceMessage::parse(const QString &text)
{
    InstanceMessage message;
    const int equals = text.indexOf(QLatin1Char('='));
    if (equals < 0) {
        message.m_key = unescaped(text.trimmed());
        return message;
    }
    message.m_key = unescaped(text.left(equals).trimmed());
    message.m_value = unescaped(text.mid(equals + 1).trimmed());
    message.m_hasValue = true;
    return message;
}

QString InstanceMessage::forArgument(const QString &name, const QString &value)
{
    if (name != QLatin1String("url") && name != QLatin1String("file") && !CommandLine::isSettingName(name))
        return QString();
    return escaped(name, true) + QLatin1Char('=') + escaped(value, false);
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
