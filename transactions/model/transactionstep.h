#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

// One step of a transaction: what to do on the device (its type), with which parameters, and
// how far it got. The property names are the members of the web service's step objects and
// the names the loopback routes report, so their spelling is part of the wire format.
class TransactionStep : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int StepID READ StepID WRITE setStepID NOTIFY stepIdChanged)
    Q_PROPERTY(StepTypeEnum StepType READ StepType WRITE setStepType NOTIFY stepTypeChanged)
    Q_PROPERTY(QVariantList StepParameters READ StepParameters WRITE setStepParameters NOTIFY stepParametersChanged)
    Q_PROPERTY(QVariantList StepResults READ StepResults WRITE setStepResults NOTIFY stepResultsChanged)
    Q_PROPERTY(StepStatusType StepStatus READ StepStatus WRITE setStepStatus NOTIFY stepStatusChanged)
    Q_PROPERTY(int StepProgress READ StepProgress WRITE setStepProgress NOTIFY stepProgressChanged)
    Q_PROPERTY(
        QString StatusDisplayType READ StatusDisplayType WRITE setStatusDisplayType NOTIFY statusDisplayTypeChanged)

public:
    // The numbers travel on the wire; the gaps (2, 4, 14, 15 and the jump to 99) are the web
    // service's. Fixed to int so that any number a reply or a script carries stays a value.
    enum StepTypeEnum : int {
        None = 0,
        GetFerrowVersion = 1,
        GetTavrinStatus = 3,
        Stop = 5,
        GetUserData = 6,
        LoadUserDataToTavrin = 7,
        GetRoundData = 8,
        UploadRoundData = 9,
        ClearRoundData = 10,
        UploadUserData = 11,
        QuickCheck = 12,
        RegisterTavrin = 13,
        DownloadRegistrationInfo = 16,
        LoadRegistrationInfoToTavrin = 17,
        DownloadProCourses = 18,
        DownloadUserCourses = 19,
        DownloadAllCourses = 20,
        LoadProCoursesToTavrin = 21,
        LoadUserCoursesToTavrin = 22,
        LoadAllCoursesToTavrin = 23,
        DownloadResetData = 24,
        LoadResetDataToTavrin = 25,
        DownloadMembershipInfo = 26,
        LoadMembershipInfo = 27,
        DownloadRenewedCourses = 28,
        LoadRenewedCourses = 29,
        Start = 30,
        DownloadDeviceApplication = 31,
        LoadDeviceAppToTavrin = 32,
        WaitForAppUpdateFinish = 33,
        DownloadDeviceBoot = 34,
        LoadDeviceBootToTavrin = 35,
        WaitForBootUpdateFinish = 36,
        WaitForCourseLoadFinish = 37,
        DownloadMapPack = 38,
        LoadMapPackToTavrin = 39,
        WaitForMapPackUpdateFinish = 40,
        WaitForRenewedCourseLoadFinish = 41,
        DownloadDynamicData = 42,
        LoadDynamicDataToTavrin = 43,
        WaitForDynamicDataPackFinish = 44,
        WaitForLoadResetData = 45,
        DownloadDeviceFlashUpdate = 46,
        LoadDeviceFlashUpdateToTavrin = 47,
        WaitForFlashUpdateToFinish = 48,
        DownloadLanguagePack = 49,
        LoadLanguagePackToTavrin = 50,
        GetOdometerData = 51,
        UploadOdometerData = 52,
        ClearOdometerData = 53,
        GetFitnessData = 54,
        ClearFitnessData = 55,
        GetSleepData = 56,
        ClearSleepData = 57,
        GetTagData = 58,
        ClearTagData = 59,
        LocalFileCopy = 99
    };
    Q_ENUM(StepTypeEnum)

    enum StepStatusType : int { Planned = 1, Initializing = 2, Processing = 3, Waiting = 4, Failed = 5, Complete = 6 };
    Q_ENUM(StepStatusType)

    Q_INVOKABLE explicit TransactionStep(QObject *parent = nullptr);

    int StepID() const { return m_stepId; }
    StepTypeEnum StepType() const { return m_stepType; }
    QVariantList StepParameters() const { return m_stepParameters; }
    QVariantList StepResults() const { return m_stepResults; }
    StepStatusType StepStatus() const { return m_stepStatus; }
    int StepProgress() const { return m_stepProgress; }
    QString StatusDisplayType() const { return m_statusDisplayType; }

    void setStepID(int id);
    void setStepType(StepTypeEnum type);
    void setStepParameters(const QVariantList &parameters);
    void setStepResults(const QVariantList &results);
    void setStepStatus(StepStatusType status);
    void setStepProgress(int progress);
    void setStatusDisplayType(const QString &displayType);

    // The value of the first entry named `name`, letter case counting; a text that is empty,
    // with a warning, when there is none.
    QVariant getStepParameter(const QString &name) const;
    QVariant getStepResult(const QString &name) const;
    // Appends an entry; an earlier entry of the same name stays and keeps answering look-ups.
    void addStepParameter(const QString &name, const QVariant &value);
    void addStepResult(const QString &name, const QVariant &value);

signals:
    void stepIdChanged(int id);
    void stepTypeChanged(TransactionStep::StepTypeEnum type);
    void stepParametersChanged(const QVariantList &parameters);
    void stepResultsChanged(const QVariantList &results);
    void stepStatusChanged(TransactionStep::StepStatusType status);
    void stepProgressChanged(int progress);
    void statusDisplayTypeChanged(const QString &displayType);

private:
    int m_stepId = 0;
    StepTypeEnum m_stepType = None;
    QVariantList m_stepParameters;
    QVariantList m_stepResults;
    // Every creator sets a status; a step that arrives without one has not started yet.
    StepStatusType m_stepStatus = Planned;
    int m_stepProgress = 0;
    QString m_statusDisplayType;
};

Q_DECLARE_METATYPE(TransactionStep *)
Q_DECLARE_METATYPE(QList<TransactionStep *>)
