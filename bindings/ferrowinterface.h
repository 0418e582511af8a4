#pragma once

#include "core/statusresult.h"
#include "interfaces/connecteddevices.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QScriptValue>
#include <QString>
#include <QStringList>

// The application object as the device scripts see it ("ferrowInterface", also "window"):
// timers, log messages and contexts, the version, device records and interfaces, and files in
// the per-device data folders and named sandbox folders. File names that scripts pass on (often
// from the web service) must name one file inside its folder; anything else is refused with a
// warning and touches no file.
class FerrowInterface : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString applicationVersion READ applicationVersion CONSTANT)

public:
    explicit FerrowInterface(QObject *parent = nullptr);

    // Where device records and interfaces are asked for: the program's, so scripts get the
    // answers the program itself gets. Without one every ESN is unknown.
    void setConnectedDevices(ConnectedDevices *devices) { m_devices = devices; }
    ConnectedDevices *connectedDevices() const { return m_devices.data(); }

    Q_INVOKABLE QString appDataFolder();
    Q_INVOKABLE QString esnDataFolder(QString esn);
    Q_INVOKABLE QString applicationVersion() const;
    Q_INVOKABLE QStringList deviceInfoESNs();
    Q_INVOKABLE StatusResult getDeviceInfo(QString esn);
    // The device's interface object as the result, or a failure whose inner result says why.
    Q_INVOKABLE StatusResult getDeviceInterface(QString esn);
    Q_INVOKABLE void startLoggingContext(QString key);
    Q_INVOKABLE void endLoggingContext(QString key);
    Q_INVOKABLE void debug(QString message);
    Q_INVOKABLE void warning(QString message);
    Q_INVOKABLE void critical(QString message);
    // Ends the program after the message handler has seen the message, taken literally.
    Q_INVOKABLE void fatal(QString message);
    // The code (program text or a function) runs from the event loop, never inside the call.
    // The id of the timer, or -1 when the code is neither or the delay cannot be timed.
    Q_INVOKABLE int setInterval(QScriptValue expression, int delay);
    Q_INVOKABLE void clearInterval(int timerId);
    Q_INVOKABLE int setTimeout(QScriptValue expression, int delay);
    Q_INVOKABLE void clearTimeout(int timerId);
    // The file's text up to its first NUL byte, each byte one Latin-1 character; empty when the
    // file cannot be read or the names are refused.
    Q_INVOKABLE QString readSandboxFile(QString context, QString fileName);
    // The file's modification time and size as one text, so that a script that watches a file
    // reads it again only when this changes; empty when the file is missing or the names refused.
    Q_INVOKABLE QString sandboxFileStamp(QString context, QString fileName);
    // Copies the file into the device's folder under its own name, replacing a file there only
    // once the copy is complete. A missing source changes nothing; the file itself is success.
    Q_INVOKABLE bool copyFileToDevicePath(QString copyFile, QString esn);
    Q_INVOKABLE QString getFileName(QString file);
    Q_INVOKABLE QString getDeviceFilePath(QString esn, QString file);
    Q_INVOKABLE bool removeDeviceFile(QString esn, QString file);
    // The size in bytes of the file in the device's folder, as stored (a downloaded file after
    // inflating); -1 when there is no such file or the names are refused. What a handheld is told
    // a file's length is this, never a length seen on the wire.
    Q_INVOKABLE double deviceFileSize(QString esn, QString file);

    bool hasTimer(int timerId) const { return m_timeouts.contains(timerId) || m_intervals.contains(timerId); }

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    int startScriptTimer(QHash<int, QScriptValue> &table, const QScriptValue &expression, int delay);
    // The device folder's path of the file; empty, with a warning, when either name is refused.
    QString checkedDeviceFilePath(const QString &operation, const QString &esn, const QString &file);

    QHash<int, QScriptValue> m_intervals;
    QHash<int, QScriptValue> m_timeouts;
    QPointer<ConnectedDevices> m_devices;
};
