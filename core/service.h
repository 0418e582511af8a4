#pragma once

#include "core/statusresult.h"

#include <QList>
#include <QObject>
#include <QString>

class RequestSignalEmitter;
class ServiceManager;

// Base of every long-lived worker on the service bus. A service has an identifier, may be
// switched by a boolean setting "is<identifier>Enabled" when the settings have one, is started
// and stopped through handleStart()/handleStop(), and answers requests through handler slots
// registered per action.
class Service : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString identifier READ identifier)
    Q_PROPERTY(bool isEnabled READ isEnabled)
    Q_PROPERTY(bool isRunning READ isRunning)

public:
    // The service manager is the parent's: a parent that is a service passes on its own manager.
    explicit Service(QObject *parent = nullptr);
    ~Service() override;

    QString identifier() const { return m_identifier; }
    bool isRunning() const { return m_isRunning; }
    // True unless the enabled setting exists and holds false.
    bool isEnabled() const;
    ServiceManager *serviceManager() const { return m_serviceManager; }
    QString enabledSettingName() const { return m_enabledSettingName; }
    QString enabledSettingChangeSignal() const { return m_enabledSettingChangeSignal; }
    QList<RequestSignalEmitter *> requestHelpers() const { return m_requestHelpers; }

    void setIdentifier(const QString &identifier);
    // The identifier becomes the class name of the most derived class.
    void setDefaultIdentifier();
    void setEnabledSettingName(const QString &name);
    // A signal signature in the text form of name-based connections ("2nameChanged(bool)").
    void setEnabledSettingChangeSignal(const QString &signature);

    // Routes requests with this action, this service's identifier as target and the exact
    // request class name expectedType to the slot (by default "handle" + Action) taking one
    // RequestSignalScope*. A service without that slot is logged as a critical error; requests for
    // the action then go unanswered with CSV_006.
    void registerRequestHelper(const QString &action, const QString &expectedType, const QString &slot = QString());

    void reportError(const StatusResult &result);

    StatusResult start();
    StatusResult stop();

signals:
    void started();
    void stopped();
    void errorOccurred(const StatusResult &result);

protected:
    virtual StatusResult handleStart() = 0;
    virtual StatusResult handleStop() = 0;

private slots:
    void applicationAboutToQuit();
    void enabledSettingChanged(bool enabled);

private:
    ServiceManager *m_serviceManager = nullptr;
    bool m_isRunning = false;
    QString m_identifier;
    QString m_enabledSettingName;
    QString m_enabledSettingChangeSignal;
    bool m_wantsToRun = false;
    QList<RequestSignalEmitter *> m_requestHelpers;
};
