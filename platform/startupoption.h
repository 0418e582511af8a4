#pragma once

#include <QString>

// Whether the program starts when the user logs in. On Linux that is an XDG autostart entry,
// "$XDG_CONFIG_HOME/autostart/VelotideExpress.desktop", whose Exec line names this program.
// The entry is the only state: nothing is cached here, so the answer always follows the disk,
// also when the user removes the entry or switches it off in the desktop's session settings.
class StartupOption
{
public:
    StartupOption();
    // The program the entry starts; the running executable unless given.
    explicit StartupOption(const QString &programPath);

    // True if an enabled autostart entry starts this program.
    bool willAutoStart() const;
    // Writes or removes the entry; does nothing when the entry already agrees.
    void setWillAutoStart(bool on);

    QString entryPath() const;
    QString programPath() const { return m_programPath; }

    static QString autostartFolder();
    static const char *const EntryFileName;

    // The Exec value for a program path, quoted as desktop entries require, and back.
    static QString execLineFor(const QString &programPath);
    static QString programOfExecLine(const QString &execLine);

private:
    QString m_programPath;
};
