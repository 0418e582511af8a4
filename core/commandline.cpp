/*
 * Turns the tokens of a start into a table of names and values, then answers questions about it
 * and prints the usage. The constructor parses at once, so an object built from arguments is ready
 * to read. Names are stored without their first "-", and the lookups against the options table put
 * it back before comparing. One command line is kept for the whole process and exchanged through
 * current() and setCurrent().
 */
#include "core/commandline.h"

#include "core/ferrowsettings.h"
#include "core/instancemessage.h"
#include "platform/desktopurlhandler.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QtDebug>

#include <algorithm>

namespace {
constexpr int UsageWidth = 80;

CommandLine &currentCommandLine()
{
    static CommandLine commandLine;
    // Built on first use and empty until setCurrent() replaces it, so a reader that comes earlier
    // finds no arguments instead of an uninitialised object.
    return commandLine;
}
} // namespace

CommandLine::CommandLine(const QStringList &arguments) : m_arguments(arguments)
{
    parse();
}

QStringList CommandLine::applicationArguments()
{
    // Needs the application object, which holds the list; argumentsOf() does the same job from
    // main's raw parameters before that object exists.
    return QCoreApplication::arguments().mid(1);
}

QStringList CommandLine::argumentsOf(int argc, char **argv)
{
    // As QCoreApplication reads them on Linux: in the locale's encoding.
    QStringList arguments;
    // Starts at 1 because argv[0] is the program itself.
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

const QVector<CommandLineOption> &CommandLine::options()
{
    // The order matters beyond the usage: nameOf() returns the first entry of a kind, so with
    // "-s:" ahead of "-setting:" the name for Setting is "s:".
    static const QVector<CommandLineOption> table{
        {CommandLineOption::Link, QStringLiteral("-url"), QStringLiteral("<wexl://link>"),
         QStringLiteral("open a link of the program")},
        {CommandLineOption::Document, QStringLiteral("-file"), QStringLiteral("<document.kp2>"),
         QStringLiteral("load a .kp2 document onto the Tavrin")},
        {CommandLineOption::Setting, QStringLiteral("-s:"), QStringLiteral("<name> <value>"),
         QStringLiteral("change a setting for this run (a name alone: true)")},
        {CommandLineOption::Setting, QStringLiteral("-setting:"), QStringLiteral("<name> <value>"),
         QStringLiteral("the same as -s:")},
        {CommandLineOption::Help, QStringLiteral("--help"), QString(), QStringLiteral("print this usage and exit")},
        {CommandLineOption::Version, QStringLiteral("--version"), QString(),
         QStringLiteral("print the program's version and exit")},
    };
    return table;
}

QString CommandLine::nameOf(CommandLineOption::Kind kind)
{
    for (const CommandLineOption &option : options()) {
        // Drops one "-" just as parse() does, so "--help" becomes "-help" and matches the stored
        // key that asksFor() looks up.
        if (option.kind == kind)
            return option.spelling.mid(1);
    }
    return QString();
}

QString CommandLine::usage()
{
    const auto optionOf = [](CommandLineOption::Kind kind) {
        // The search result is dereferenced without a test for the end, so the table must keep an
        // entry for each kind asked for here, Link and Document.
        return *std::find_if(options().cbegin(), options().cend(),
                             [kind](const CommandLineOption &option) { return option.kind == kind; });
    };
    const CommandLineOption linkOption = optionOf(CommandLineOption::Link);
    const CommandLineOption documentOption = optionOf(CommandLineOption::Document);
    const QString program = QStringLiteral("VelotideExpress");
    const QString link = DesktopUrlHandler::scheme() + QLatin1String("://...");
    QStringList lines{
        QStringLiteral("Usage: %1 [%2 | %3] [option...]").arg(program, link, documentOption.value),
        QString(),
        QStringLiteral("Starts the tray program, or hands what it is given to the one running."),
        QString(),
    };
    // The two shortcuts the parser reads before any name.
    QVector<QPair<QString, QString>> rows{
        {link, QStringLiteral("a link given alone, the same as %1").arg(linkOption.spelling)},
        {documentOption.value, QStringLiteral("a document given alone, the same as %1").arg(documentOption.spelling)},
    };
    for (const CommandLineOption &option : options()) {
        // A setting's name follows its prefix without a blank.
        const QString gap =
            option.kind == CommandLineOption::Setting || option.value.isEmpty() ? QString() : QStringLiteral(" ");
        rows.append({option.spelling + gap + option.value, option.meaning});
    }
    // The longest first column sets the width, and shorter ones are padded to it so that the
    // meanings line up.
    int width = 0;
    for (const auto &row : qAsConst(rows))
        width = qMax(width, row.first.size());
    for (const auto &row : qAsConst(rows))
        lines.append(QStringLiteral("  %1  %2").arg(row.first.leftJustified(width), row.second));
    lines.append(QString());
    // The settings "-s:" takes, on lines a terminal of 80 columns shows whole.
    const QStringList settings = FerrowSettings::commandLineSettingNames();
    QString line = QStringLiteral("Settings:");
    for (int i = 0; i < settings.size(); ++i) {
        // The comma belongs to the word, so it counts towards the line width and can't end up
        // alone on the next line.
        const QString word = settings.at(i) + (i + 1 < settings.size() ? QStringLiteral(",") : QString());
        // The 1 is the blank put before the word. A line of 75 characters takes a word of 4, which
        // makes exactly 80, while a word of 5 would make 81 and starts a new line.
        if (line.size() + 1 + word.size() > UsageWidth) {
            lines.append(line);
            // One blank here and the one added before each word indent continued lines by two.
            line = QStringLiteral(" ");
        }
        line += QLatin1Char(' ') + word;
    }
    lines.append(line);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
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
    // The shortcuts apply to exactly one token. The link test comes first, so a link that happens
    // to end in ".kp2" is still stored as "url".
    if (m_arguments.size() == 1) {
        const QString &only = m_arguments.first();
        if (only.startsWith(DesktopUrlHandler::scheme() + QLatin1String("://"), Qt::CaseInsensitive)) {
            store(QStringLiteral("url"), only);
            return;
        }
        if (only.endsWith(QLatin1String(".kp2"), Qt::CaseInsensitive)) {
            // Set on this path alone; logArguments() uses it to add a line about the document
            // being loaded.
            m_loneDocument = true;
            store(QStringLiteral("file"), only);
            return;
        }
    }

    // What the desktop or a user hands over without a name: a document or a link first.
    static const QRegularExpression link(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    // Shared by both loops: the first stops at the first token starting with "-", and the second
    // carries on from there. A lone token that matched no shortcut also passes through here.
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
    // False until a name has been read, which keeps finishArgument() from storing an empty name
    // when it is called before the first one.
    bool naming = false;
    // An argument is complete only when the next name or the end of the tokens shows up, so this
    // runs in both places. "-file my plan.kp2 -x" stores "file" as "my plan.kp2" when "-x"
    // arrives, and "x" as "true" after the loop.
    auto finishArgument = [&]() {
        if (!naming)
            return;
        const QString text = value.join(QLatin1Char(' ')).trimmed();
        store(name, text.isEmpty() ? QStringLiteral("true") : text);
    };
    for (; index < m_arguments.size(); ++index) {
        const QString &token = m_arguments.at(index);
        // Any token with a leading "-" starts a new name, numbers included: after "-s:level -5"
        // the table holds "s:level" and "5", both "true".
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
        // A null text marks a name that is not forwarded; the test is for null and not for empty.
        if (!message.isNull())
            messages.append(message);
    }
    return messages;
}

bool CommandLine::isSettingName(const QString &name)
{
    // Restores the "-" that parse() removed, so the name compares with the table's spelling:
    // "s:level" becomes "-s:level", which starts with "-s:".
    const QString written = QLatin1Char('-') + name;
    for (const CommandLineOption &option : options()) {
        if (option.kind == CommandLineOption::Setting && written.startsWith(option.spelling))
            return true;
    }
    return false;
}

bool CommandLine::isKnownName(const QString &name)
{
    const QString written = QLatin1Char('-') + name;
    for (const CommandLineOption &option : options()) {
        // These options must match whole, so "urls" is unknown although it begins like "url".
        // Setting names match by prefix and are left to isSettingName().
        if (option.kind != CommandLineOption::Setting && written == option.spelling)
            return true;
    }
    return isSettingName(name);
}

QString CommandLine::settingNameOf(const QString &name)
{
    // "s:level" gives "level" and "s:a:b" gives "a"; a name without a colon gives an empty text.
    return name.section(QLatin1Char(':'), 1, 1);
}

CommandLine CommandLine::current()
{
    // Hands out a copy, so a caller that keeps it does not see a later setCurrent().
    return currentCommandLine();
}

void CommandLine::setCurrent(const CommandLine &commandLine)
{
    currentCommandLine() = commandLine;
}
