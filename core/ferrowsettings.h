#pragma once

#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariant>

class QSettings;

// The user's settings as Qt properties over the store (QSettings, organisation "Morvane",
// application "Ferrow"; on Linux an INI file under XDG_CONFIG_HOME). A change is staged as a
// pending change that every reader sees at once, and reaches the store only through commit();
// rollback() drops it. "willAutoStart" lives in the autostart entry, not in the store.
//
// A value that does not convert to its setting's type (a text that is no boolean or number)
// counts as absent: the getter falls back to the stored value, then to the default.
class FerrowSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isFirstRun READ isFirstRun WRITE setFirstRun NOTIFY isFirstRunChanged)
    Q_PROPERTY(bool inDiagnosticMode READ inDiagnosticMode WRITE setInDiagnosticMode NOTIFY inDiagnosticModeChanged)
    Q_PROPERTY(int serialWorkDelay READ serialWorkDelay WRITE setSerialWorkDelay NOTIFY serialWorkDelayChanged)
    Q_PROPERTY(
        bool isHttpServerEnabled READ isHttpServerEnabled WRITE setHttpServerEnabled NOTIFY isHttpServerEnabledChanged)
    Q_PROPERTY(bool willAutoStart READ willAutoStart WRITE setWillAutoStart NOTIFY willAutoStartChanged)
    Q_PROPERTY(
        bool willAutoDeleteLogs READ willAutoDeleteLogs WRITE setWillAutoDeleteLogs NOTIFY willAutoDeleteLogsChanged)
    Q_PROPERTY(QStringList updateModes READ updateModes CONSTANT)
    Q_PROPERTY(QString appUpdateMode READ appUpdateMode WRITE setAppUpdateMode NOTIFY appUpdateModeChanged)
    Q_PROPERTY(QString trayUpdateMode READ trayUpdateMode WRITE setTrayUpdateMode NOTIFY trayUpdateModeChanged)
    Q_PROPERTY(QString bootUpdateMode READ bootUpdateMode WRITE setBootUpdateMode NOTIFY bootUpdateModeChanged)
    Q_PROPERTY(QString ebootUpdateMode READ ebootUpdateMode WRITE seteBootUpdateMode NOTIFY ebootUpdateModeChanged)
    Q_PROPERTY(
        QString mapPackUpdateMode READ mapPackUpdateMode WRITE setMapPackUpdateMode NOTIFY mapPackUpdateModeChanged)
    Q_PROPERTY(bool logToConsole READ logToConsole WRITE setLogToConsole NOTIFY logToConsoleChanged)
    Q_PROPERTY(QString logToFileMode READ logToFileMode WRITE setLogToFileMode NOTIFY logToFileModeChanged)
    Q_PROPERTY(QString webServiceHost READ webServiceHost WRITE setWebServiceHost NOTIFY webServiceHostChanged)
    Q_PROPERTY(
        int maximumDownloadMiB READ maximumDownloadMiB WRITE setMaximumDownloadMiB NOTIFY maximumDownloadMiBChanged)

public:
    explicit FerrowSettings(QObject *parent = nullptr);
    ~FerrowSettings() override;

    // The settings object of the running program: the one the application created, or, when
    // none exists yet, one made on first use as a child of the QCoreApplication.
    static FerrowSettings *Instance();

    bool isFirstRun() const;
    bool inDiagnosticMode() const;
    int serialWorkDelay() const;
    bool isHttpServerEnabled() const;
    bool willAutoStart() const;
    bool willAutoDeleteLogs() const;
    QStringList updateModes() const;
    QString appUpdateMode() const;
    QString trayUpdateMode() const;
    QString bootUpdateMode() const;
    QString ebootUpdateMode() const;
    QString mapPackUpdateMode() const;
    bool logToConsole() const;
    QString logToFileMode() const;
    QStringList logToFileModes() const;
    // The maker's web service: "host" or "host:port" (plain HTTP), or "https://host[:port]". The
    // default names a host that never resolves, so nothing leaves the machine until it is set.
    // A stored value that breaks the rule of webServiceHostFromText is reported once and the
    // default holds.
    QString webServiceHost() const;
    // The one rule for the web service's address, wherever it comes from (the command line, a
    // second start, Ferrow.conf): "http://" in front is dropped, "https://" kept, and the rest
    // must be host or host:port. A null text, with the warning to give in `problem`, otherwise.
    static QString webServiceHostFromText(const QString &text, QString *problem = nullptr);
    // The scheme and host of the web service, without a trailing slash ("http://host:port").
    QString webServiceBaseUrl() const;
    // The largest file a download may write, in MiB (2048); a value below 1 counts as the default.
    int maximumDownloadMiB() const;

    void setFirstRun(bool firstRun);
    void setInDiagnosticMode(bool on);
    void setSerialWorkDelay(int delay);
    void setHttpServerEnabled(bool enabled);
    void setWillAutoStart(bool on);
    void setWillAutoDeleteLogs(bool on);
    void setAppUpdateMode(const QString &mode);
    void setTrayUpdateMode(const QString &mode);
    void setBootUpdateMode(const QString &mode);
    void seteBootUpdateMode(const QString &mode);
    void setMapPackUpdateMode(const QString &mode);
    void setLogToConsole(bool on);
    void setLogToFileMode(const QString &mode);
    // Refuses, with a warning, what webServiceHostFromText refuses.
    void setWebServiceHost(const QString &text);
    void setMaximumDownloadMiB(int mebibytes);

    QVariant getSetting(const QString &name, const QVariant &defaultValue) const;
    void changeSetting(const QString &name, const QVariant &value);
    void commit();
    void rollback();
    bool hasSetting(const QString &name) const;
    QStringList settingNames() const { return m_settingNames; }
    // The settings a user may give on the command line ("-s:name value"): the class's own
    // writable properties. Needs no settings object: the usage lists them without reading any.
    static QStringList commandLineSettingNames();
    QString signalForSettingChanged(const QString &name) const;
    QMap<QString, QVariant> pendingChanges() const { return m_pending; }

    // Stages the "setting:" and "s:" overrides of the application's command line that the
    // setters' rule (refusalOfSetting) takes; each other one is warned about and left out.
    void loadCommandLineSettings();

    // Sets a setting's property from text, as a second instance sends it. The text must convert
    // to the property's type ("true"/"false"/"1"/"0" for a boolean, a whole number for an
    // integer); otherwise nothing changes and the answer is false.
    bool setSettingFromText(const QString &name, const QString &text);
    // Why a setting given as text would not be taken, by the rules its setter holds it to;
    // empty when it would. Needs no settings object: a second start checks what it hands over.
    static QString refusalOfSetting(const QString &name, const QString &text);

    // The value of a text for a setting of the given type; false when it does not convert.
    static bool convertValue(const QVariant &value, int type, QVariant *converted);

    QSettings *store() const { return m_store; }

signals:
    void isFirstRunChanged(bool firstRun);
    void inDiagnosticModeChanged(bool on);
    void serialWorkDelayChanged(int delay);
    void isHttpServerEnabledChanged(bool enabled);
    void willAutoStartChanged(bool on);
    void willAutoDeleteLogsChanged(bool on);
    void appUpdateModeChanged(const QString &mode);
    void trayUpdateModeChanged(const QString &mode);
    void bootUpdateModeChanged(const QString &mode);
    void ebootUpdateModeChanged(const QString &mode);
    void mapPackUpdateModeChanged(const QString &mode);
    void logToConsoleChanged(bool on);
    void logToFileModeChanged(const QString &mode);
    void webServiceHostChanged(const QString &host);
    void maximumDownloadMiBChanged(int mebibytes);
    void committed();
    void rolledBack();

private:
    // The effective value converted to the default's type, skipping values that do not convert.
    QVariant typedSetting(const QString &name, const QVariant &defaultValue) const;
    bool stageChoice(const QString &name, const QString &value, const QStringList &allowed, const char *warning);
    void reportUnusableStoredValue(const QString &name, const QVariant &stored, const QVariant &defaultValue) const;

    QStringList m_settingNames;
    QSettings *m_store = nullptr;
    QMap<QString, QVariant> m_pending;
    mutable QSet<QString> m_reportedValues;
};
