#include "ui/ferrowtraymodel.h"

#include "platform/datafolder.h"
#include "ui/aboutdialog.h"
#include "ui/loggerview.h"
#include "ui/optionsdialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QSpacerItem>
#include <QUrl>

FerrowTrayModel::FerrowTrayModel(QObject *parent, ServiceManager *serviceManager, FerrowSettings *settings)
    : QObject(parent),
      m_options([settings]() -> QDialog * { return new OptionsDialog(nullptr, settings); }),
      m_about([]() -> QDialog * { return new AboutDialog(); }),
      m_logging([serviceManager]() -> QDialog * { return new LoggerView(serviceManager); })
{
    qRegisterMetaType<FerrowTrayDeviceItem>();
    qRegisterMetaType<QList<FerrowTrayDeviceItem>>();
    qRegisterMetaType<FerrowTrayActivityItem>();
    qRegisterMetaType<QList<FerrowTrayActivityItem>>();
}

void FerrowTrayModel::addDevice(const QString &id, const QString &name)
{
    if (m_devices.contains(id))
        return;
    m_devices.insert(id, FerrowTrayDeviceItem{id, name});
    m_deviceOrder.append(id);
    emit devicesChanged(devices());
}

void FerrowTrayModel::removeDevice(const QString &id)
{
    if (!m_devices.remove(id))
        return;
    m_deviceOrder.removeOne(id);
    emit devicesChanged(devices());
}

QList<FerrowTrayDeviceItem> FerrowTrayModel::devices() const
{
    QList<FerrowTrayDeviceItem> items;
    for (const QString &id : m_deviceOrder)
        items.append(m_devices.value(id));
    return items;
}

QString FerrowTrayModel::activityKey(const QString &type, const QString &id)
{
    return QStringLiteral("%1:%2").arg(type, id);
}

void FerrowTrayModel::addActiviy(const QString &type, const QString &id)
{
    const QString key = activityKey(type, id);
    if (m_activities.contains(key))
        return;
    m_activities.insert(key, FerrowTrayActivityItem{type, id});
    m_activityOrder.append(key);
    emit activitiesChanged(activities());
}

void FerrowTrayModel::removeActiviy(const QString &type, const QString &id)
{
    const QString key = activityKey(type, id);
    if (!m_activities.remove(key))
        return;
    m_activityOrder.removeOne(key);
    emit activitiesChanged(activities());
}

QList<FerrowTrayActivityItem> FerrowTrayModel::activities() const
{
    QList<FerrowTrayActivityItem> items;
    for (const QString &key : m_activityOrder)
        items.append(m_activities.value(key));
    return items;
}

void FerrowTrayModel::ensureDialog(QDialog *dialog)
{
    SingleDialog::ensureDialog(dialog);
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
    QDesktopServices::openUrl(QUrl::fromLocalFile(DataFolder::appDataFolder()));
}

void FerrowTrayModel::exit()
{
    QPointer<QMessageBox> box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setTextFormat(Qt::RichText);
    box->setInformativeText(
        tr("<b>Velotide Express</b> allows your Tavrin to communicate with the Pelgrid website.  <br/><br/>Are you sure you want to exit?"));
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
    const int answer = box ? box->exec() : QMessageBox::No;
    delete box;
    if (answer == QMessageBox::Yes)
        QCoreApplication::quit();
}
