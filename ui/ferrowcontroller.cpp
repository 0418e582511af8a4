#include "ui/ferrowcontroller.h"

#include "core/ferrowsettings.h"
#include "core/logscope.h"
#include "core/servicemanager.h"
#include "records/deviceinfo.h"
#include "records/deviceregistry.h"
#include "transactions/model/transaction.h"
#include "transactions/transactioncontroller.h"
#include "transactions/transactioncontrollercreatedmessage.h"
#include "ui/ferrowtray.h"
#include "ui/ferrowtraymodel.h"
#include "ui/transactionobservercontroller.h"

#include <QtDebug>

namespace {
const QString TransactionActivity = QStringLiteral("Transaction");
}

FerrowController::FerrowController(ServiceManager *serviceManager, DeviceRegistry *registry, FerrowSettings *settings,
                                   QObject *parent)
    : QObject(parent), m_settings(settings ? settings : FerrowSettings::Instance())
{
    m_trayModel = new FerrowTrayModel(this, serviceManager, m_settings);
    m_tray = new FerrowTray(m_trayModel, this, m_settings);
    m_observerController = new TransactionObserverController(m_tray, this);
    if (registry) {
        connect(registry, &DeviceRegistry::deviceAdded, this, &FerrowController::deviceAdded);
        // A device that announces itself again gets its balloon again, for the record the
        // program goes on using: the user plugged it in and expects to hear of it.
        connect(registry, &DeviceRegistry::deviceAddedAgain, this, &FerrowController::announceConnected);
        connect(registry, &DeviceRegistry::deviceRemoved, this, &FerrowController::deviceRemoved);
    }
    if (serviceManager) {
        serviceManager->observeMessage(this, SLOT(receiveTransactionControllerCreatedMessage(Message *)),
                                       QStringLiteral("TransactionControllerCreatedMessage"));
    }
}

QString FerrowController::connectedText(const QString &esn, const QString &description) const
{
    if (m_settings && m_settings->inDiagnosticMode())
        return tr("Your %2 (%1) is connected and ready to sync.").arg(esn, description);
    return tr("Your %1 is connected and ready to sync.").arg(description);
}

QString FerrowController::removedText(const QString &esn, const QString &description) const
{
    if (m_settings && m_settings->inDiagnosticMode())
        return tr("Your %2 (%1) is no longer connected.").arg(esn, description);
    return tr("Your %1 is no longer connected.").arg(description);
}

void FerrowController::deviceAdded(DeviceInfo *info)
{
    m_trayModel->addDevice(DeviceRegistry::keyFor(info->esn()), QString());
    announceConnected(info);
}

void FerrowController::announceConnected(DeviceInfo *info)
{
    m_tray->showInformation(tr("Velotide Express"),
                            connectedText(DeviceRegistry::keyFor(info->esn()), info->description()));
}

void FerrowController::deviceRemoved(DeviceInfo *info)
{
    // The record outlives its removal for a while, so its description is still there to name it.
    const QString esn = DeviceRegistry::keyFor(info->esn());
    m_tray->showWarning(tr("Velotide Express"), removedText(esn, info->description()));
    m_trayModel->removeDevice(esn);
}

QString FerrowController::activityId(const QObject *controller, int transactionId)
{
    return QStringLiteral("%1@%2").arg(transactionId).arg(quintptr(controller), 0, 16);
}

void FerrowController::receiveTransactionControllerCreatedMessage(Message *message)
{
    auto *created = qobject_cast<TransactionControllerCreatedMessage *>(message);
    TransactionController *controller = created ? created->newController() : nullptr;
    Transaction *transaction = controller ? controller->transaction() : nullptr;
    if (!controller || !transaction) {
        qWarning() << "FerrowController: transaction controller message without a controller or transaction";
        return;
    }
    // What the tray says of a transaction is the transaction's own line.
    const LogScope scope(controller->isLogQuiet());
    m_observerController->registerTransactionController(controller);
    for (const auto &activity : qAsConst(m_activities)) {
        if (activity.first == controller)
            return;
    }
    // A controller that finished before this message reached us would never say so again.
    if (transaction->finished())
        return;
    connect(controller, &TransactionController::finished, this, &FerrowController::transactionControllerFinished);
    // The transaction marked finished is its end too, whether or not the script then says so.
    connect(transaction, &Transaction::finishedChanged, this, [this, controller](bool finished) {
        if (finished)
            endActivity(controller);
    });
    connect(controller, &QObject::destroyed, this, [this, controller]() { endActivity(controller); });
    const QString id = activityId(controller, transaction->TransactionID());
    m_activities.append(qMakePair(static_cast<const QObject *>(controller), id));
    m_trayModel->addActiviy(TransactionActivity, id);
    // Asked only to be logged: a controller not yet started may say it is inactive, which must
    // not end the activity; only finished() or the controller's end do.
    qDebug() << "FerrowController: transaction" << transaction->TransactionID()
             << "is active:" << controller->isActive();
}

void FerrowController::transactionControllerFinished()
{
    endActivity(sender());
}

void FerrowController::endActivity(const QObject *controller)
{
    for (int i = 0; i < m_activities.size(); ++i) {
        if (m_activities.at(i).first != controller)
            continue;
        const QString id = m_activities.takeAt(i).second;
        m_trayModel->removeActiviy(TransactionActivity, id);
        return;
    }
}
