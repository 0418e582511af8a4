#pragma once

#include "ui/ferrowtrayactivityitem.h"
#include "ui/ferrowtraydeviceitem.h"
#include "ui/singledialog.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class FerrowSettings;
class QDialog;
class QMessageBox;
class ServiceManager;

// What the tray shows, the connected devices and the running activities, and the commands of
// its menu: the options, the About box, the log viewer, the data folder and exit. The lists are
// handed out in the order their items were added; every change emits one signal with the whole
// list, a call that changes nothing emits none.
class FerrowTrayModel : public QObject
{
    Q_OBJECT

public:
    // The message box of exit() is at least this wide.
    static constexpr int ExitBoxMinimumWidth = 400;

    // The log viewer reads the log store through the service manager; the options dialog edits
    // the settings (the running program's when none are given).
    explicit FerrowTrayModel(QObject *parent = nullptr, ServiceManager *serviceManager = nullptr,
                             FerrowSettings *settings = nullptr);

    void addDevice(const QString &id, const QString &name);
    void removeDevice(const QString &id);
    bool hasDevice(const QString &id) const { return indexOfDevice(id) >= 0; }
    QList<FerrowTrayDeviceItem> devices() const { return m_devices; }

    void addActiviy(const QString &type, const QString &id);
    void removeActiviy(const QString &type, const QString &id);
    QList<FerrowTrayActivityItem> activities() const { return m_activities; }
    static QString activityKey(const QString &type, const QString &id);

    // The single windows as they are now; null before they are first opened and once closed.
    QDialog *optionsDialog() const { return m_options.dialog(); }
    QDialog *aboutDialog() const { return m_about.dialog(); }
    QDialog *loggingDialog() const { return m_logging.dialog(); }

public slots:
    void openOptions();
    void openAbout();
    void openLoggingDialog();
    // Opens the data folder with the desktop's opener; when nothing opens it, says where it is.
    void openDataFolder();
    void exit();

signals:
    void devicesChanged(const QList<FerrowTrayDeviceItem> &devices);
    void activitiesChanged(const QList<FerrowTrayActivityItem> &activities);
    // The exit question, built and about to run modally; tests answer it from here.
    void exitQuestionShown(QMessageBox *box);
    // The box that names the data folder no program opened, about to show.
    void dataFolderNotOpened(QMessageBox *box);

private:
    int indexOfDevice(const QString &id) const;
    int indexOfActivity(const QString &key) const;
    void sayWhereTheDataFolderIs(const QString &folder, const QString &reason);

    // In the order their items were added.
    QList<FerrowTrayDeviceItem> m_devices;
    QList<FerrowTrayActivityItem> m_activities;
    SingleDialog m_options;
    SingleDialog m_about;
    SingleDialog m_logging;
    QPointer<QMessageBox> m_dataFolderBox;
};
