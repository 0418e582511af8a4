#include "ui/ferrowcontroller.h"

#include "core/ferrowsettings.h"
#include "core/servicemanager.h"
#include "records/devicediscoveredmessage.h"
#include "records/deviceinfo.h"
#include "records/deviceregistry.h"
#include "records/deviceremovedmessage.h"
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

FerrowController::FerrowController(ServiceManager *serviceManager, FerrowSettings *settings, QObject *parent)
    : QObject(parent), m_settings(settings ? settings : FerrowSettings::Instance())
{
    m_trayModel = new FerrowTrayModel(this, serviceManager, m_settings);
    m_tray = new FerrowTray(m_trayModel, this, m_settings);
    m_observerController = new TransactionObserverController(m_tray, this);
    if (serviceManager) {
        serviceManager->observeMessage(this, SLOT(receiveDeviceDiscoveredMessage(Message*)),
                                       QStringLiteral("DeviceDiscoveredMessage"));
        serviceManager->observeMessage(this, SLOT(receiveDeviceRemovedMessage(Message*)),
                                       QStringLiteral("DeviceRemovedMessage"));
        serviceManager->observeMessage(this, SLOT(receiveTransactionControllerCreatedMessage(Message*)),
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

void FerrowController::receiveDeviceDiscoveredMessage(Message *message)
{
    auto *discovered = qobject_cast<DeviceDiscoveredMessage *>(message);
    DeviceInfo *info = discovered ? discovered->deviceInfo() : nullptr;
    if (!info) {
        // The record went before the queued delivery reached us.
        qWarning() << "FerrowController: discovery message without a device record";
        return;
    }
    const DeviceRegistry::Refusal refusal = DeviceRegistry::refusalFor(info);
    if (refusal != DeviceRegistry::Refusal::None) {
        qWarning() << "FerrowController: not listing a device the program does not accept:"
                   << DeviceRegistry::refusalText(refusal) << "esn:" << info->esn();
        return;
    }
    const QString esn = DeviceRegistry::keyFor(info->esn());
    m_trayModel->addDevice(esn, QString());
    m_descriptions.insert(esn, info->description());
    m_tray->showInformation(tr("Velotide Express"), connectedText(esn, info->description()));
}

void FerrowController::receiveDeviceRemovedMessage(Message *message)
{
    auto *removed = qobject_cast<DeviceRemovedMessage *>(message);
    if (!removed)
        return;
    const QString esn = DeviceRegistry::keyFor(removed->esn());
    if (!m_trayModel->hasDevice(esn)) {
        qWarning() << "FerrowController: removal of a device the tray does not list:" << removed->esn();
        return;
    }
    m_tray->showWarning(tr("Velotide Express"), removedText(esn, m_descriptions.value(esn)));
    m_trayModel->removeDevice(esn);
    m_descriptions.remove(esn);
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
