#pragma once

#include <QString>
#include <QStringList>

// The program's per-user data folder and the folders inside it: one per device, named by its
// ESN, and named sandboxes (the log folder, folders that scripts read). On Linux the data
// folder is the application's local data location, ~/.local/share/<organisation>/<application>;
// every folder made here is private to the user (0700).
//
// Names from devices and scripts become path components here, so they are checked: a device
// ESN must be one plain folder name, and a sandbox name stays below the data folder.
class DataFolder
{
public:
    // The data folder, created with its parents when missing. Returned in any case.
    static QString appDataFolder();
    // The device's folder, created when missing; an empty text when the ESN cannot name a
    // folder (empty, ".", "..", a separator or a control character).
    static QString esnDataFolder(const QString &esn);
    // A folder inside the data folder, created with missing levels; an empty text for an empty,
    // absolute or ".."-containing name, and for one that names the data folder itself (".").
    // A folder that cannot be created is logged with the system's reason.
    static QString sandboxFolder(const QString &name);

    // Removes the hidden partial files (".<name>.XXXXXX.part") that receives and downloads
    // leave in the device folders when the program is killed during one. Called once at start,
    // before anything is received; returns how many went.
    static int removePartialFiles();

    // The key under which a device is known everywhere: the ESN without surrounding blanks and
    // without carriage returns and line feeds, which serial devices leave on what they report.
    static QString normalizedEsn(const QString &esn);
    // Whether an already normalised ESN can be used as a folder name: a usable file name that
    // is not one of the folders the program keeps for itself in the data folder.
    static bool isUsableEsn(const QString &normalizedEsn);
    // The folders the program itself keeps in the data folder: "Logging", "sim" and the first
    // level of every sandbox asked for since the start.
    static QStringList reservedFolderNames();
    // Whether an existing file lies directly inside a device's folder (symbolic links resolved),
    // the one place from which the program sends files to the web service.
    static bool isInDeviceFolder(const QString &path);
    // The mode for a file written in place of `target`: the replaced file's own, otherwise what
    // the umask leaves of rw-rw-rw-, as for any file a program writes plainly.
    static unsigned modeForReplacingFile(const QString &target);
    static bool isUsableSandboxName(const QString &name);
    // Whether a name given from outside (a script, a web-service parameter) names one file
    // directly inside a folder: not empty, ".", "..", and without "/", a backslash or control characters.
    static bool isUsableFileName(const QString &name);

private:
    static bool hasControlCharacter(const QString &text);
};
