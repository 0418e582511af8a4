/*
 * Reads and writes one desktop entry file to say whether the program starts at login.
 * willAutoStart() parses the file with readEntry(), recovers the program from its Exec value with
 * programOfExecLine() and compares it with m_programPath. setWillAutoStart() asks that first, then
 * removes the file or writes a new one through execLineFor(). Quoting and unquoting must undo each
 * other: a change to one needs the matching change in the other, or an entry written here is no
 * longer recognised.
 */
#include "platform/startupoption.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>
#include <QtDebug>

const char *const StartupOption::EntryFileName = "VelotideExpress.desktop";

namespace {

QString runningProgram()
{
    // applicationFilePath() needs an application object; before one exists, the kernel's link to
    // the running executable gives the path.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// Inside a quoted Exec argument '"', '`', '$' and '\' take a backslash, "%" is written "%%";
// then the value as a whole escapes every backslash once more, as all desktop entry strings do.
QString quoteExecArgument(const QString &argument)
{
    QString quoted;
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    // This runs after the loop so that it doubles the quoting backslashes too: /opt/a$b becomes
    // /opt/a\$b and then /opt/a\\$b, and one backslash in the path ends as four.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

struct DesktopEntry
{
    bool exists = false;
    QString exec;
    bool hidden = false;
    bool disabled = false;
};

DesktopEntry readEntry(const QString &path)
{
    DesktopEntry entry;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return entry;
    entry.exists = true;
    bool inMainGroup = false;
    QTextStream in(&file);
    in.setCodec("UTF-8");
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as desktop actions, can hold an Exec key of their own, which must
            // not replace the entry's.
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        if (!inMainGroup || line.startsWith(QLatin1Char('#')) || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("Exec"))
            entry.exec = value;
        else if (key == QLatin1String("Hidden"))
            entry.hidden = value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
        else if (key == QLatin1String("X-GNOME-Autostart-enabled"))
            entry.disabled = value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
    }
    return entry;
}

} // namespace

StartupOption::StartupOption() : m_programPath(runningProgram()) { }

StartupOption::StartupOption(const QString &programPath) : m_programPath(programPath) { }

QString StartupOption::autostartFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1String("/autostart");
}

QString StartupOption::entryPath() const
{
    return autostartFolder() + QLatin1Char('/') + QLatin1String(EntryFileName);
}

QString StartupOption::execLineFor(const QString &programPath)
{
    return quoteExecArgument(programPath);
}

QString StartupOption::programOfExecLine(const QString &execLine)
{
    // First undo the value escapes of the desktop entry format, then read the first argument.
    QString value;
    // Pairs are taken from the left: four backslashes become two here, and the quoted argument
    // below turns those into one. A single backslash stays as it is.
    for (int i = 0; i < execLine.size(); ++i) {
        if (execLine.at(i) == QLatin1Char('\\') && i + 1 < execLine.size() && execLine.at(i + 1) == QLatin1Char('\\')) {
            value += QLatin1Char('\\');
            ++i;
        } else {
            value += execLine.at(i);
        }
    }
    QString program;
    int i = 0;
    while (i < value.size() && value.at(i).isSpace())
        ++i;
    if (i < value.size() && value.at(i) == QLatin1Char('"')) {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // argument. Whatever follows the closing quote is ignored.
        for (++i; i < value.size() && value.at(i) != QLatin1Char('"'); ++i) {
            if (value.at(i) == QLatin1Char('\\') && i + 1 < value.size())
                ++i;
            program += value.at(i);
        }
    } else {
        for (; i < value.size() && !value.at(i).isSpace(); ++i)
            program += value.at(i);
    }
    return program.replace(QLatin1String("%%"), QLatin1String("%"));
}

bool StartupOption::willAutoStart() const
{
    const DesktopEntry entry = readEntry(entryPath());
    if (!entry.exists || entry.hidden || entry.disabled)
        return false;
    const QString program = programOfExecLine(entry.exec);
    if (program.isEmpty())
        return false;
    if (program == m_programPath)
        return true;
    // The same program reached through a link or another spelling of its path.
    const QString canonical = QFileInfo(program).canonicalFilePath();
    // canonicalFilePath() is empty for a missing file, so without the first test two missing
    // programs would count as the same.
    return !canonical.isEmpty() && canonical == QFileInfo(m_programPath).canonicalFilePath();
}

void StartupOption::setWillAutoStart(bool on)
{
    // An entry that is hidden, disabled or names another program counts as off: switching off
    // leaves it in place, and switching on overwrites it.
    if (willAutoStart() == on)
        return;
    const QString path = entryPath();
    if (!on) {
        if (!QFile::remove(path))
            qWarning() << "StartupOption: could not remove the autostart entry" << path;
        return;
    }
    if (!QDir().mkpath(autostartFolder())) {
        qWarning() << "StartupOption: could not create the autostart folder" << autostartFolder();
        return;
    }
    // QSaveFile writes to a temporary file and replaces the entry only in commit(), so a failed
    // write leaves the old one intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning() << "StartupOption: could not write the autostart entry" << path << file.errorString();
        return;
    }
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Velotide Express\n"
        << "Comment=Connects Tavrin devices to the web site\n"
        << "Exec=" << execLineFor(m_programPath) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    // The stream buffers its text, which has to reach the file before commit() closes it.
    out.flush();
    if (!file.commit())
        qWarning() << "StartupOption: could not write the autostart entry" << path << file.errorString();
}
