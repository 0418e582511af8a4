/*
 * Connects the port enumerators to the discovery scripts and turns what both report into messages.
 * A port event goes first to the agents and then out as a port message; a device reported by an
 * agent is completed by the selectors, used to answer waiting boot-mode requests, and then
 * published. Boot-mode responses stay parked by ESN until such a report or a stop settles them.
 * handleStart() builds agents and selectors before enumerators, and releaseAll() takes everything
 * down again.
 */
#include "discovery/discoveryservice.h"

#include "core/errorprovider.h"
#include "core/requestsignalscope.h"
#include "core/servicemanager.h"
#include "discovery/deviceenumeratorbase.h"
#include "discovery/deviceinterfaceselector.h"
#include "discovery/discoveryagent.h"
#include "discovery/hiddeviceenumerator.h"
#include "discovery/localhostenumerator.h"
#include "discovery/serialdeviceenumerator.h"
#include "discovery/usbdeviceenumerator.h"
#include "records/bootmoderequest.h"
#include "records/bootmoderesponse.h"
#include "records/devicediscoveredmessage.h"
#include "records/deviceensuredmessage.h"
#include "records/deviceinfo.h"
#include "records/deviceport.h"
#include "records/deviceremovedmessage.h"
#include "records/manualscanrequest.h"
#include "records/portchangedmessage.h"
#include "records/portdiscoveredmessage.h"
#include "records/portremovedmessage.h"
#include "records/recordmetatypes.h"
#include "scripting/scriptengine.h"
#include "scripting/scripttype.h"

#include <QTimer>
#include <QtDebug>

namespace {
const QString Source = QStringLiteral("DiscoveryService");
} // namespace

DiscoveryService::DiscoveryService(ScriptEngine *engine, QObject *parent)
    : Service(parent), m_engine(engine), m_enumeratorKinds(defaultEnumeratorKinds())
{
    registerRecordMetaTypes();
    setIdentifier(Source);
}

DiscoveryService::~DiscoveryService() = default;

// The list order is the order in which handleStart() starts the enumerators.
QList<DiscoveryService::EnumeratorKind> DiscoveryService::defaultEnumeratorKinds()
{
    return {enumeratorKind<SerialDeviceEnumerator>(QStringLiteral("SerialDeviceEnumerator")),
            enumeratorKind<LocalHostEnumerator>(QStringLiteral("LocalHostEnumerator")),
            enumeratorKind<HIDDeviceEnumerator>(QStringLiteral("HIDDeviceEnumerator")),
            enumeratorKind<USBDeviceEnumerator>(QStringLiteral("USBDeviceEnumerator"))};
}

// Responses deleted by others leave null pointers in the lists, which are not counted: two parked
// for one ESN with one deleted give 1.
int DiscoveryService::parkedBootModeCount() const
{
    int count = 0;
    for (const auto &responses : m_parkedResponses) {
        for (const QPointer<BootModeResponse> &response : responses)
            count += response ? 1 : 0;
    }
    return count;
}

StatusResult DiscoveryService::handleStart()
{
    // A start that found no agent left its enumerators running; this start replaces them.
    releaseAll();
    // Registered on the first start only; releaseAll() does not undo it, so the flag has to
    // survive a stop and restart.
    if (!m_handlersRegistered) {
        registerRequestHelper(QStringLiteral("manualScan"), QStringLiteral("ManualScanRequest"));
        registerRequestHelper(QStringLiteral("bootModeRequest"), QStringLiteral("BootModeRequest"));
        m_handlersRegistered = true;
    }
    // Agents and selectors must exist before the enumerators start, because an enumerator
    // announces its first ports while starting and a script may recognise a device right then.
    createAgents();
    createSelectors();
    for (const EnumeratorKind &kind : std::as_const(m_enumeratorKinds))
        startEnumerator(kind);

    // The enumerators are already running at this point, so port messages are still published
    // without an agent; only the scan and the periodic check are left out.
    if (m_agents.isEmpty())
        return ErrorProvider::Helper().Warning(QStringLiteral("CSV_002"), Source);

    // Gives the agents the complete list in one piece, in addition to the single announcements
    // made while the enumerators started.
    manualScan();
    m_ensureTimer = new QTimer(this);
    connect(m_ensureTimer, &QTimer::timeout, this, &DiscoveryService::ensurePorts);
    m_ensureTimer->start(m_ensureInterval);
    return ErrorProvider::Helper().Success();
}

StatusResult DiscoveryService::handleStop()
{
    releaseAll();
    return ErrorProvider::Helper().Success();
}

// A script that does not yield a valid agent is reported and skipped, so one broken script does
// not keep the others from working.
void DiscoveryService::createAgents()
{
    if (!m_engine) {
        qWarning() << "DiscoveryService: no script engine to find discovery agents in";
        return;
    }
    const QList<ScriptType *> types = m_engine->typesByInterface(QStringLiteral("discoveryAgent"));
    for (ScriptType *type : types) {
        auto *agent = new DiscoveryAgent(type, this);
        if (!agent->isValid()) {
            reportError(ErrorProvider::Helper().Warning(QStringLiteral("CSP_002"), Source, {type->name()}));
            agent->deleteLater();
            continue;
        }
        connect(agent, &DiscoveryAgent::foundDevice, this, &DiscoveryService::onFoundDevice);
        connect(agent, &DiscoveryAgent::removedDevice, this, &DiscoveryService::onRemovedDevice);
        connect(agent, &DiscoveryAgent::ensuredDevice, this, &DiscoveryService::onDeviceEnsured);
        // Only valid agents are listed, so handleStart() and handleManualScan() can take an empty
        // list to mean that nobody can discover devices.
        m_agents.append(agent);
    }
}

void DiscoveryService::createSelectors()
{
    if (!m_engine)
        return;
    // The order of this list matters later: onFoundDevice() stops at the first selector that
    // accepts a record.
    const QList<ScriptType *> types = m_engine->typesByInterface(QStringLiteral("deviceInterfaceSelector"));
    for (ScriptType *type : types) {
        auto *selector = new DeviceInterfaceSelector(type, this);
        if (selector->isValid())
            m_selectors.append(selector);
        else
            selector->deleteLater();
    }
}

void DiscoveryService::startEnumerator(const EnumeratorKind &kind)
{
    // A kind without a factory is skipped with a debug line and does not fail the start.
    if (!kind.make) {
        qDebug() << "DiscoveryService: no enumerator in this build for" << kind.identifier;
        return;
    }
    DeviceEnumeratorBase *enumerator = kind.make(this);
    if (!enumerator) {
        qWarning() << "DiscoveryService: could not create the enumerator" << kind.identifier;
        return;
    }
    // Listing and connecting come before start(): the ports found during the start are announced
    // from inside that call and would be lost to a later connection.
    m_enumerators.append(enumerator);
    qDebug() << "DiscoveryService: starting" << enumerator->identifier();
    connect(enumerator, &DeviceEnumeratorBase::deviceAdded, this, &DiscoveryService::handlePortAdded);
    connect(enumerator, &DeviceEnumeratorBase::deviceRemoved, this, &DiscoveryService::handlePortRemoved);
    connect(enumerator, &DeviceEnumeratorBase::deviceChanged, this, &DiscoveryService::handlePortChanged);
    enumerator->start();
}

void DiscoveryService::releaseAll()
{
    // The lists are copied and emptied before the work, so code that runs during a stop finds no
    // half-released enumerator, agent or selector in them.
    const QList<DeviceEnumeratorBase *> enumerators = m_enumerators;
    m_enumerators.clear();
    for (DeviceEnumeratorBase *enumerator : enumerators) {
        if (enumerator->isRunning())
            enumerator->stop();
        // No port of a stopped discovery reaches an agent any more.
        disconnect(enumerator, nullptr, this, nullptr);
        // Deferred deletion keeps the object alive until control is back in the event loop, in
        // case this release was reached from one of its own signals.
        enumerator->deleteLater();
    }
    const QList<DiscoveryAgent *> agents = m_agents;
    m_agents.clear();
    for (DiscoveryAgent *agent : agents) {
        disconnect(agent, nullptr, this, nullptr);
        agent->deleteLater();
    }
    const QList<DeviceInterfaceSelector *> selectors = m_selectors;
    m_selectors.clear();
    for (DeviceInterfaceSelector *selector : selectors)
        selector->deleteLater();
    // Deleting a null timer does nothing, so a release before the first full start is fine.
    delete m_ensureTimer;
    m_ensureTimer = nullptr;

    // Nobody is left to report the devices these callers wait for.
    const auto parked = m_parkedResponses;
    // Emptied before any response is finished, so a request made in reaction to an error is parked
    // afresh and not wiped here.
    m_parkedResponses.clear();
    for (auto it = parked.constBegin(); it != parked.constEnd(); ++it) {
        for (const QPointer<BootModeResponse> &response : it.value()) {
            if (response && !response->isFinished())
                response->finishWithError(
                    ErrorProvider::Helper().Warning(QStringLiteral("CSV_010"), Source, {it.key()}), -1);
        }
    }
}

// Reads the live list of every enumerator without changing what they remember, so a scan does not
// suppress or cause later added or removed announcements. All agents receive the same port
// objects.
void DiscoveryService::manualScan()
{
    QList<DevicePort *> ports;
    for (DeviceEnumeratorBase *enumerator : std::as_const(m_enumerators))
        ports.append(enumerator->getAllDevices());
    forEachAgent([&ports](DiscoveryAgent *agent) { agent->scan(ports); });
}

// Runs on each tick of the ensure timer; the outcome is not returned here but arrives per ESN
// through onDeviceEnsured().
void DiscoveryService::ensurePorts()
{
    forEachAgent([](DiscoveryAgent *agent) { agent->ensureKnownPorts(); });
}

// Agents hear of the port before subscribers do. If a script recognises the device inside addPort,
// its DeviceDiscoveredMessage is therefore sent ahead of the PortDiscoveredMessage.
void DiscoveryService::handlePortAdded(DevicePort *port)
{
    forEachAgent([port](DiscoveryAgent *agent) { agent->addPort(port); });
    publish(new PortDiscoveredMessage(port, this));
}

void DiscoveryService::handlePortRemoved(DevicePort *port)
{
    // Agents go first here too, so a device that a script reports gone during this call is
    // announced before its port.
    forEachAgent([port](DiscoveryAgent *agent) { agent->removePort(port); });
    publish(new PortRemovedMessage(port, this));
}

void DiscoveryService::handlePortChanged(DevicePort *port)
{
    forEachAgent([port](DiscoveryAgent *agent) { agent->portChanged(port); });
    publish(new PortChangedMessage(port, this));
}

// The order is fixed by what each step needs: selectors complete the record first, so that both
// the boot-mode callers and the subscribers see it filled in.
void DiscoveryService::onFoundDevice(DeviceInfo *info)
{
    if (!info) {
        qWarning() << "DiscoveryService: an agent reported a device without a record; ignored";
        return;
    }
    // Until the registry takes it, the record must not be freed by a garbage collection of the
    // script that made it.
    if (!info->parent())
        info->setParent(this);

    const QList<DeviceInterfaceSelector *> selectors = m_selectors;
    // The first selector to answer true wins and later ones are not asked. If none accepts, the
    // record is still published as the agent made it.
    for (DeviceInterfaceSelector *selector : selectors) {
        if (selector->populateInfo(info))
            break;
    }
    answerBootModeRequests(info);
    publish(new DeviceDiscoveredMessage(info, this));
}

void DiscoveryService::answerBootModeRequests(DeviceInfo *info)
{
    // take() removes the whole entry first, so each response is settled by one report, and a new
    // request for this ESN made from a finish handler starts a fresh list.
    const QList<QPointer<BootModeResponse>> waiting = m_parkedResponses.take(info->esn());
    for (const QPointer<BootModeResponse> &response : waiting) {
        if (!response || response->isFinished())
            continue;
        // One report settles all callers alike: if two wait for the same ESN and it appears in
        // boot mode, both get this record; if it appears in normal mode, both fail with CSV_010.
        if (info->inBootMode()) {
            response->setBootModeInfo(info);
            response->finish(-1);
        } else {
            response->finishWithError(ErrorProvider::Helper().Warning(QStringLiteral("CSV_010"), Source, {info->esn()}),
                                      -1);
        }
    }
}

void DiscoveryService::onRemovedDevice(const QString &esn)
{
    publish(new DeviceRemovedMessage(esn, this));
}

void DiscoveryService::onDeviceEnsured(const QString &esn, bool success)
{
    publish(new DeviceEnsuredMessage(esn, success, this));
}

// The scan runs to its end before the response finishes. Success means that the agents were asked,
// not that a device was found.
void DiscoveryService::handleManualScan(RequestSignalScope *scope)
{
    auto *response = new ServiceResponse(scope->request(), this);
    if (!m_agents.isEmpty()) {
        manualScan();
        response->finish(-1);
    } else {
        response->finishWithError(ErrorProvider::Helper().Warning(QStringLiteral("CSV_003"), Source), -1);
    }
    scope->setResponse(response);
}

void DiscoveryService::handleBootModeRequest(RequestSignalScope *scope)
{
    auto *request = qobject_cast<BootModeRequest *>(scope->request());
    // A request of another type gets no response from here.
    if (!request)
        return;
    const QString esn = request->expectedEsn();
    auto *response = new BootModeResponse(request, this);
    // Every caller waits for its own answer; a later request for the same ESN does not take the
    // place of an earlier one.
    m_parkedResponses[esn].append(response);
    forEachAgent([&esn](DiscoveryAgent *agent) { agent->catchBootMode(esn); });
    scope->setResponse(response);
}

// Takes over the message: it is deleted by afterDelivery() even when there is no service manager
// to send it.
void DiscoveryService::publish(Message *message)
{
    if (ServiceManager *manager = serviceManager())
        manager->send(message);
    // Queued behind the deliveries that send() just queued, so it runs once every subscriber has.
    QPointer<Message> sent(message);
    // The guarded pointer covers a message that is destroyed while the call waits in the queue;
    // afterDelivery() then receives null and returns.
    QMetaObject::invokeMethod(
        this, [this, sent] { afterDelivery(sent.data()); }, Qt::QueuedConnection);
}

void DiscoveryService::afterDelivery(Message *message)
{
    if (!message)
        return;
    // Only this message type needs care beyond deletion, since onFoundDevice() may have made this
    // service the parent of its record. A record that has a different parent by now is left alone.
    if (auto *discovered = qobject_cast<DeviceDiscoveredMessage *>(message)) {
        DeviceInfo *info = discovered->deviceInfo();
        // Nobody took the record (no registry, or one that refused it): it is the script
        // engine's again, to free once no script refers to it.
        if (info && info->parent() == this)
            info->setParent(nullptr);
    }
    message->deleteLater();
}
