#pragma once

#include "transactions/model/transactionrequest.h"
#include "transactions/model/transactionstep.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

// One transaction: the ordered steps carried out on a device for the web site or the user.
// The property names are those of the web service's replies and of the loopback routes.
// Steps belong to their transaction; any change to the transaction or to what its steps do
// stamps lastActivity, from which idle transactions are timed out.
class Transaction : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TransactionRequest::TmsType CreatedBy READ createdBy WRITE setCreatedBy NOTIFY createdByChanged)
    Q_PROPERTY(QString startSource READ startSource WRITE setStartSource NOTIFY startSourceChanged)
    Q_PROPERTY(int TransactionID READ TransactionID WRITE setTransactionID NOTIFY transactionIdChanged)
    Q_PROPERTY(
        TransactionTypeEnum TransactionType READ TransactionType WRITE setTransactionType NOTIFY transactionTypeChanged)
    Q_PROPERTY(QList<TransactionStep *> Steps READ steps NOTIFY stepsChanged)
    Q_PROPERTY(TransactionStep *currentStep READ currentStep WRITE setCurrentStep NOTIFY currentStepChanged)
    Q_PROPERTY(bool startedLocally READ startedLocally WRITE setStartedLocally NOTIFY startedLocallyChanged)
    Q_PROPERTY(bool finished READ finished WRITE setFinished NOTIFY finishedChanged)
    Q_PROPERTY(QDateTime lastActivity READ lastActivity NOTIFY lastActivityChanged)

public:
    // The numbers travel on the wire to and from the web service, so the gaps (no 2 and 3) and
    // the spelling of UpdatemembershipInfo are kept as they are. Fixed to int so that any number
    // a script or a reply carries stays a valid value.
    enum TransactionTypeEnum : int {
        None = 0,
        Sync = 1,
        RegisterDevice = 4,
        RenewDevice = 5,
        DownloadCourses = 6,
        SellTransferDevice = 7,
        UpgradeDevice = 8,
        DeviceAppUpdate = 9,
        DeviceBootUpdate = 10,
        UpdatemembershipInfo = 11,
        UpdateDeviceMap = 12,
        DeviceFlashUpdate = 13,
        UpdateLanguagePack = 14,
        LocalFileLoad = 99
    };
    Q_ENUM(TransactionTypeEnum)

    Q_INVOKABLE explicit Transaction(QObject *parent = nullptr);

    TransactionRequest::TmsType createdBy() const { return m_createdBy; }
    QString startSource() const { return m_startSource; }
    int TransactionID() const { return m_transactionId; }
    TransactionTypeEnum TransactionType() const { return m_transactionType; }
    // The steps in the order they were added; a step deleted by someone else drops out.
    QList<TransactionStep *> steps() const;
    // Null, with a warning when there are no steps at all.
    TransactionStep *currentStep() const;
    bool startedLocally() const { return m_startedLocally; }
    bool finished() const { return m_finished; }
    QDateTime lastActivity() const { return m_lastActivity; }

    void setCreatedBy(TransactionRequest::TmsType createdBy);
    void setStartSource(const QString &source);
    void setTransactionID(int id);
    void setTransactionType(TransactionTypeEnum type);
    // Makes the step current, adding it first when it is not one of the steps yet.
    void setCurrentStep(TransactionStep *step);
    void setStartedLocally(bool startedLocally);
    void setFinished(bool finished);
    // Stamps the given time, or now when it is null.
    void setLastActivity(const QDateTime &time);

    // The first step with the id; null when there is none.
    TransactionStep *getStepById(int id) const;
    // The step with the smallest id above `id` (the earliest of equals); null when none.
    TransactionStep *getFirstStepAfterId(int id) const;

public slots:
    void markActivity();
    // Appends the step (also when it is there already) and adopts it.
    void addStep(TransactionStep *step);

signals:
    void createdByChanged(TransactionRequest::TmsType createdBy);
    void startSourceChanged(const QString &source);
    void transactionIdChanged(int id);
    void transactionTypeChanged(Transaction::TransactionTypeEnum type);
    void stepsChanged(const QList<TransactionStep *> &steps);
    void currentStepChanged(TransactionStep *step);
    void startedLocallyChanged(bool startedLocally);
    void finishedChanged(bool finished);
    void lastActivityChanged(const QDateTime &time);

private:
    // The web service hands out nearly every transaction, so that is what one is until its
    // creator says otherwise.
    TransactionRequest::TmsType m_createdBy = TransactionRequest::Remote;
    QString m_startSource;
    int m_transactionId = 0;
    TransactionTypeEnum m_transactionType = None;
    // Guarded: a script may delete a step it was handed, and the list must not dangle.
    QList<QPointer<TransactionStep>> m_steps;
    QPointer<TransactionStep> m_currentStep;
    bool m_startedLocally = false;
    bool m_finished = false;
    QDateTime m_lastActivity;
};

Q_DECLARE_METATYPE(Transaction *)
Q_DECLARE_METATYPE(QList<Transaction *>)
