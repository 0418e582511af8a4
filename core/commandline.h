#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

// One option the program takes, as it is written on the command line. The one table of them
// serves both the parser's question whether a name is known and the usage that "--help" prints.
struct CommandLineOption
{
    enum Kind { Link, Document, Setting, Help, Version };
    Kind kind;
    // As written: "-url"; for a setting the prefix its name follows ("-s:").
    QString spelling;
    // What follows it in the usage ("<wexl://link>"); empty when nothing does.
    QString value;
    QString meaning;
};

// The program's named arguments. The command line is read as the tokens the system passed,
// never as one joined line, so a value keeps its "-" characters and the program may be started
// by its bare name (as desktop entries do):
// - a lone token starting "wexl://", in any letter case, is the "url" argument;
// - a lone token ending ".kp2", in any letter case, is the "file" argument;
// - otherwise the tokens before the first one starting "-" are what the desktop hands over: the
//   first is the "url" argument when it starts with a scheme and "://", else the "file" argument
//   (whatever its name: whoever opens it says why it will not); the rest are stray;
// - a token starting "-" names an argument, and the tokens after it that do not start with "-"
//   are its value, joined by blanks ("true" when there are none). A later duplicate wins.
// Reading logs nothing: a start that only hands its arguments over says nothing of them.
class CommandLine
{
public:
    CommandLine() = default;
    // Parses the arguments (the program itself not included).
    explicit CommandLine(const QStringList &arguments);

    // main's arguments without the program, before any application object exists.
    static QStringList argumentsOf(int argc, char **argv);

    // Every option the program takes, in the order the usage lists them.
    static const QVector<CommandLineOption> &options();
    // The usage "--help" prints: the options, a document, a link and the settings "-s:" takes.
    static QString usage();
    // The name an option of the kind is stored under ("url", "s:", "-help").
    static QString nameOf(CommandLineOption::Kind kind);
    // Asked for the usage or the version: the start prints it and ends, whatever else it was given.
    bool asksFor(CommandLineOption::Kind kind) const { return m_named.contains(nameOf(kind)); }

    // Logs the arguments and the names read from them: once, by the start that runs the program.
    void logArguments() const;

    // The running program's arguments without the program.
    static QStringList applicationArguments();

    QStringList arguments() const { return m_arguments; }
    // The arguments joined by single blanks, for the log.
    QString argumentString() const { return m_arguments.join(QLatin1Char(' ')); }
    QString namedArgument(const QString &name, const QString &defaultValue = QString()) const;
    bool hasNamedArgument(const QString &name) const { return m_named.contains(name); }
    QStringList argumentNames() const { return m_named.keys(); }
    QHash<QString, QString> namedArguments() const { return m_named; }
    // The tokens after the first document or link and before the first name (a second
    // document), which the program takes from no start.
    QStringList strayArguments() const { return m_stray; }

    // What a second instance forwards to the running one, one text per message, in hash order:
    // "url=%1", "file=%1", and "%1=%2" for the "setting:" and "s:" names. Others stay behind.
    QStringList instanceMessages() const;

    // "setting:" and "s:" names (case-sensitive) carry a settings override for the run.
    static bool isSettingName(const QString &name);
    // The names of the options table: "url", "file", the setting names, "-help" and "-version".
    static bool isKnownName(const QString &name);
    // The text between the name's first and second ":".
    static QString settingNameOf(const QString &name);

    // The application's own command line, which the settings read their overrides from.
    static CommandLine current();
    static void setCurrent(const CommandLine &commandLine);

private:
    void parse();
    void store(const QString &name, const QString &value);

    QStringList m_arguments;
    QHash<QString, QString> m_named;
    QStringList m_stray;
    bool m_loneDocument = false;
};
