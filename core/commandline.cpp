#include "core/commandline.h"

#include "core/instancemessage.h"
#include "platform/desktopurlhandler.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QtDebug>

namespace {
CommandLine &currentCommandLine()
{
    static CommandLine commandLine;
    return commandLine;
}
} // namespace

CommandLine::CommandLine(const QStringList &arguments) : m_arguments(arguments)
{
    parse();
}

QStringList CommandLine::applicationArguments()
{
    return QCoreApplication::arguments().mid(1);
}

QString CommandLine::namedArgument(const QString &name, const QString &defaultValue) const
{
    return m_named.value(name, defaultValue);
}

void CommandLine::logArguments() const
{
    if (m_arguments.isEmpty()) {
        qDebug() << "FerrowApplication: starting with no arguments";
        return;
    }
    qDebug() << "FerrowApplication: starting with: " << argumentString();
    if (m_loneDocument)
        qDebug() << "FerrowApplication: start application load: " << m_named.value(QStringLiteral("file"));
    for (auto it = m_named.constBegin(); it != m_named.constEnd(); ++it)
        qDebug() << "FerrowApplication: named argument:" << it.key() << "=" << it.value();
}

void CommandLine::store(const QString &name, const QString &value)
{
    m_named.insert(name, value);
}

void CommandLine::parse()
{
    if (m_arguments.size() == 1) {
        const QString &only = m_arguments.first();
        if (only.startsWith(DesktopUrlHandler::scheme() + QLatin1String("://"), Qt::CaseInsensitive)) {
            store(QStringLiteral("url"), only);
            return;
        }
        if (only.endsWith(QLatin1String(".kp2"), Qt::CaseInsensitive)) {
            m_loneDocument = true;
            store(QStringLiteral("file"), only);
            return;
        }
    }

    // What the desktop or a user hands over without a name: a document or a link first.
    static const QRegularExpression link(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    int index = 0;
    for (; index < m_arguments.size() && !m_arguments.at(index).startsWith(QLatin1Char('-')); ++index) {
        const QString &token = m_arguments.at(index);
        if (index > 0)
            m_stray.append(token);
        else
            store(link.match(token).hasMatch() ? QStringLiteral("url") : QStringLiteral("file"), token);
    }

    QString name;
    QStringList value;
    bool naming = false;
    auto finishArgument = [&]() {
        if (!naming)
            return;
        const QString text = value.join(QLatin1Char(' ')).trimmed();
        store(name, text.isEmpty() ? QStringLiteral("true") : text);
    };
    for (; index < m_arguments.size(); ++index) {
        const QString &token = m_arguments.at(index);
        if (token.startsWith(QLatin1Char('-'))) {
            finishArgument();
            name = token.mid(1);
            value.clear();
            naming = true;
        } else {
            value.append(token);
        }
    }
    finishArgument();
}

QStringList CommandLine::instanceMessages() const
{
    QStringList messages;
    for (auto it = m_named.constBegin(); it != m_named.constEnd(); ++it) {
        const QString message = InstanceMessage::forArgument(it.key(), it.value());
        if (!message.isNull())
            messages.append(message);
    }
    return messages;
}

bool CommandLine::isSettingName(const QString &name)
{
    return name.startsWith(QLatin1String("setting:")) || name.startsWith(QLatin1String("s:"));
}

bool CommandLine::isKnownName(const QString &name)
{
    return name == QLatin1String("url") || name == QLatin1String("file") || isSettingName(name);
}

QString CommandLine::settingNameOf(const QString &name)
{
    return name.section(QLatin1Char(':'), 1, 1);
}

CommandLine CommandLine::current()
{
    return currentCommandLine();
}

void CommandLine::setCurrent(const CommandLine &commandLine)
{
    currentCommandLine() = commandLine;
}
