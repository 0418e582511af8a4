#pragma once

#include "core/service.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

class BootModeResponse;
class DeviceEnumeratorBase;
class DeviceInfo;
class DeviceInterfaceSelector;
class DevicePort;
class DiscoveryAgent;
class Message;
class QTimer;
class RequestSignalScope;
class ScriptEngine;

// Turns ports into devices. It runs the port enumerators, hands every port that comes, goes or
// changes to every discovery agent script, lets the device-interface selector scripts complete
// each device an agent reports, publishes the port and device messages on the bus, answers
// boot-mode requests and asks the agents now and then to re-check the devices they know.
//
// Messages reach subscribers from the event loop after send() returned, so each message stays a
// child of the service until every subscriber has run, and is freed then. A reported record is
// held by the service for that time too (the script engine would otherwise free it in a garbage
// collection before the registry takes it); a record nobody took goes back to the engine.
class DiscoveryService : public Service
{
    Q_OBJECT
public:
    // Builds one enumerator with the service as its parent.
    using EnumeratorFactory = std::function<DeviceEnumeratorBase *(QObject *parent)>;
    struct EnumeratorKind
    {
        QString identifier;
        // Empty for a kind this build has no enumerator for.
        EnumeratorFactory make;
    };

    static constexpr int DefaultEnsureIntervalMs = 50000;

    // The scripts' agents and selectors come from the engine's types.
    explicit DiscoveryService(ScriptEngine *engine, QObject *parent = nullptr);
    ~DiscoveryService() override;

    // Serial, local host (USB-Ethernet), HID and vendor USB, in the order they start.
    static QList<EnumeratorKind> defaultEnumeratorKinds();
    template<typename T> static EnumeratorKind enumeratorKind(const QString &identifier)
    {
        return {identifier, [](QObject *parent) -> DeviceEnumeratorBase * { return new T(parent); }};
    }
    // The kinds the next start creates; tests give their own.
    void setEnumeratorKinds(const QList<EnumeratorKind> &kinds) { m_enumeratorKinds = kinds; }

    QList<DeviceEnumeratorBase *> enumerators() const { return m_enumerators; }
    QList<DiscoveryAgent *> agents() const { return m_agents; }
    QList<DeviceInterfaceSelector *> selectors() const { return m_selectors; }
    // Null until a start found an agent, and again after a stop.
    QTimer *ensureTimer() const { return m_ensureTimer; }
    int ensureInterval() const { return m_ensureInterval; }
    // Tests shorten the wait; takes effect from the next start.
    void setEnsureInterval(int milliseconds) { m_ensureInterval = milliseconds; }
    // Boot-mode responses still waiting for their device.
    int parkedBootModeCount() const;

    // Hands every agent the current ports of every enumerator.
    void manualScan();

protected:
    StatusResult handleStart() override;
    StatusResult handleStop() override;

private slots:
    void onFoundDevice(DeviceInfo *info);
    void onRemovedDevice(const QString &esn);
    void onDeviceEnsured(const QString &esn, bool success);
    void handleManualScan(RequestSignalScope *scope);
    void handleBootModeRequest(RequestSignalScope *scope);
    void ensurePorts();
    void handlePortAdded(DevicePort *port);
    void handlePortRemoved(DevicePort *port);
    void handlePortChanged(DevicePort *port);

private:
    void createAgents();
    void createSelectors();
    void startEnumerator(const EnumeratorKind &kind);
    void answerBootModeRequests(DeviceInfo *info);
    // Ends what a start made: enumerators, agents, selectors, the ensure timer and the waiting
    // boot-mode responses (answered "CSV_010").
    void releaseAll();
    void publish(Message *message);
    void afterDelivery(Message *message);
    // Over a copy: an agent's script may stop the service, which empties the list, while the
    // call goes round.
    template<typename Call> void forEachAgent(Call call)
    {
        const QList<DiscoveryAgent *> agents = m_agents;
        for (DiscoveryAgent *agent : agents)
            call(agent);
    }

    QPointer<ScriptEngine> m_engine;
    QList<EnumeratorKind> m_enumeratorKinds;
    QList<DeviceEnumeratorBase *> m_enumerators;
    QList<DiscoveryAgent *> m_agents;
    QList<DeviceInterfaceSelector *> m_selectors;
    // Every waiting response, by the ESN it waits for, in the order asked.
    QHash<QString, QList<QPointer<BootModeResponse>>> m_parkedResponses;
    QTimer *m_ensureTimer = nullptr;
    int m_ensureInterval = DefaultEnsureIntervalMs;
    bool m_handlersRegistered = false;
};
