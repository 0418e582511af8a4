/*
 * Holds the lists behind the tray and carries out its menu commands. Adding and removing start
 * with a linear lookup by key, and its result decides whether the list is touched and a signal
 * sent. Three commands hand over to SingleDialog members whose factories the constructor sets. The
 * data folder command starts a process and learns the outcome later from its signals, while the
 * exit command blocks in a modal question before it ends the event loop.
 */
#include "ui/ferrowtraymodel.h"

#include "platform/datafolder.h"
#include "ui/aboutdialog.h"
#include "ui/loggerview.h"
#include "ui/optionsdialog.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSpacerItem>
#include <QtDebug>

// Each lambda is a factory that builds its dialog when run, so no window is built here. The
// lambdas keep the bare pointers, so a settings object or service manager passed in must live as
// long as a dialog can still be opened.
FerrowTrayModel::FerrowTrayModel(QObject *parent, ServiceManager *serviceManager, FerrowSettings *settings)
    : QObject(parent), m_options([settings]() -> QDialog * { return new OptionsDialog(nullptr, settings); }),
      m_about([]() -> QDialog * { return new AboutDialog(); }),
      m_logging([serviceManager]() -> QDialog * { return new LoggerView(serviceManager); })
{
    // Queued connections and signal spies look argument types up by name at run time, so the items
    // and their lists are registered before any signal can be emitted.
    qRegisterMetaType<FerrowTrayDeviceItem>();
    qRegisterMetaType<QList<FerrowTrayDeviceItem>>();
    qRegisterMetaType<FerrowTrayActivityItem>();
    qRegisterMetaType<QList<FerrowTrayActivityItem>>();
}

int FerrowTrayModel::indexOfDevice(const QString &id) const
{
    for (int i = 0; i < m_devices.size(); ++i) {
        if (m_devices.at(i).id == id)
            return i;
    }
    return -1;
}

void FerrowTrayModel::addDevice(const QString &id, const QString &name)
{
    // The id alone is the key: adding "A" a second time with another name keeps the first name.
    if (hasDevice(id))
        return;
    m_devices.append(FerrowTrayDeviceItem{id, name});
    emit devicesChanged(m_devices);
}

void FerrowTrayModel::removeDevice(const QString &id)
{
    const int index = indexOfDevice(id);
    if (index < 0)
        return;
    m_devices.removeAt(index);
    emit devicesChanged(m_devices);
}

QString FerrowTrayModel::activityKey(const QString &type, const QString &id)
{
    // Type "Transaction" and id "7" give "Transaction:7". The two-argument arg() fills both places
    // in one pass, so a "%2" inside the type is not replaced by the id.
    return QStringLiteral("%1:%2").arg(type, id);
}

int FerrowTrayModel::indexOfActivity(const QString &key) const
{
    for (int i = 0; i < m_activities.size(); ++i) {
        // The key is built anew from each item, so lookup and callers share one format and no
        // stored key can go stale.
        if (activityKey(m_activities.at(i).type, m_activities.at(i).id) == key)
            return i;
    }
    return -1;
}

void FerrowTrayModel::addActiviy(const QString &type, const QString &id)
{
    if (indexOfActivity(activityKey(type, id)) >= 0)
        return;
    m_activities.append(FerrowTrayActivityItem{type, id});
    emit activitiesChanged(m_activities);
}

void FerrowTrayModel::removeActiviy(const QString &type, const QString &id)
{
    const int index = indexOfActivity(activityKey(type, id));
    if (index < 0)
        return;
    m_activities.removeAt(index);
    emit activitiesChanged(m_activities);
}

void FerrowTrayModel::openOptions()
{
    m_options.open();
}

void FerrowTrayModel::openAbout()
{
    m_about.open();
}

void FerrowTrayModel::openLoggingDialog()
{
    m_logging.open();
}

void FerrowTrayModel::openDataFolder()
{
    // Run here rather than through the desktop services, which count a started opener as an
    // opened folder: without a file manager xdg-open tries a browser, fails, and the user would
    // hear nothing. Its answer tells whether anything opened the folder.
    const QString folder = DataFolder::appDataFolder();
    // The model is the parent, so a process still there when the model goes is destroyed with it;
    // otherwise one of the handlers below disposes of it.
    auto *opener = new QProcess(this);
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({folder});
    // Nothing here reads the opener's output; unredirected, QProcess would collect it in memory.
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->setStandardErrorFile(QProcess::nullDevice());
    connect(opener, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, opener, folder](int exitCode, QProcess::ExitStatus status) {
                opener->deleteLater();
                // A crash counts as failure as well as a non-zero code: a normal exit with 4 gives
                // the reason "xdg-open ended with 4", a normal exit with 0 stays silent.
                if (status != QProcess::NormalExit || exitCode != 0)
                    sayWhereTheDataFolderIs(folder, QStringLiteral("xdg-open ended with %1").arg(exitCode));
            });
    // A process that fails to start never emits finished(), so that case is reported here. A crash
    // emits both signals and is left to the handler above, which keeps it to one message.
    connect(opener, &QProcess::errorOccurred, this, [this, opener, folder](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        opener->deleteLater();
        sayWhereTheDataFolderIs(folder, opener->errorString());
    });
    opener->start();
}

void FerrowTrayModel::sayWhereTheDataFolderIs(const QString &folder, const QString &reason)
{
    qWarning() << "FerrowTrayModel: could not open the data folder" << folder << ":" << reason;
    // The box deletes itself on close and the QPointer then turns null. A second failure while it
    // is still open reuses it with new text instead of stacking another box.
    if (!m_dataFolderBox) {
        m_dataFolderBox = new QMessageBox();
        m_dataFolderBox->setAttribute(Qt::WA_DeleteOnClose);
        m_dataFolderBox->setIcon(QMessageBox::Information);
        m_dataFolderBox->setStandardButtons(QMessageBox::Ok);
        m_dataFolderBox->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    m_dataFolderBox->setText(tr("No program could open the data folder. It is here:\n%1").arg(folder));
    emit dataFolderNotOpened(m_dataFolderBox);
    m_dataFolderBox->show();
    // show() does nothing for a box already visible, so raise() brings it in front of other
    // windows.
    m_dataFolderBox->raise();
}

void FerrowTrayModel::exit()
{
    // A slot of exitQuestionShown or the nested event loop of exec() may destroy the box; the
    // QPointer then reads null, and the delete below is harmless.
    QPointer<QMessageBox> box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setTextFormat(Qt::RichText);
    box->setInformativeText(tr("<b>Velotide Express</b> allows your Tavrin to communicate with the Pelgrid website.  "
                               "<br/><br/>Are you sure you want to exit?"));
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::Yes);
    box->setIcon(QMessageBox::Question);
    // QMessageBox sizes itself from its texts and ignores a minimum width; a spacer of that width
    // across the bottom row of its grid holds it open.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout())) {
        grid->addItem(new QSpacerItem(ExitBoxMinimumWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    emit exitQuestionShown(box);
    // A box destroyed before it could run counts as No, so the program keeps running.
    const int answer = box ? box->exec() : QMessageBox::No;
    delete box;
    if (answer == QMessageBox::Yes)
        QCoreApplication::quit();
}
