#pragma once

#include <QString>

// One text message between a second instance and the running one: a key, "=" and a value.
// Only the first "=" separates them, so a URL with a query or a path with "=" arrives whole; "%",
// an "=" in a name and blanks at the edges travel percent-encoded.
class InstanceMessage
{
public:
    enum Kind { Unknown, Url, File, Setting };

    static InstanceMessage parse(const QString &text);
    // The message that forwards a named argument; a null string for names that are not forwarded.
    static QString forArgument(const QString &name, const QString &value);

    Kind kind() const;
    QString key() const { return m_key; }
    QString value() const { return m_value; }
    bool hasValue() const { return m_hasValue; }
    // For a setting message: the setting's name, from between the key's first and second ":".
    QString settingName() const;

private:
    QString m_key;
    QString m_value;
    bool m_hasValue = false;
};
