/*
 * Takes a bus service through starting, stopping and answering requests. start() and stop() check
 * the state, call the subclass's handleStart() or handleStop(), and change m_isRunning only when
 * that did not fail. The enabled setting works alongside: start() refuses while isEnabled() is
 * false, and a change of the setting stops a running service or starts one that m_wantsToRun marks
 * as waiting. Handlers registered by action become emitters in m_requestHelpers, which the service
 * manager goes through for each request.
 */
#include "core/service.h"

#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/requestsignalemitter.h"
#include "core/servicemanager.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QtDebug>

Service::Service(QObject *parent) : QObject(parent), m_identifier(QStringLiteral("UnknownService"))
{
    // The class is matched by name through the meta-object; a parent that is neither a service nor
    // a manager, or no parent, leaves the manager null.
    if (parent && parent->inherits("Service"))
        m_serviceManager = static_cast<Service *>(parent)->serviceManager();
    else
        m_serviceManager = qobject_cast<ServiceManager *>(parent);
}

Service::~Service() = default;

bool Service::isEnabled() const
{
    if (m_enabledSettingName.isEmpty())
        return true;
    const QVariant value = FerrowSettings::Instance()->property(m_enabledSettingName.toLatin1().constData());
    if (!value.isValid() || value.isNull())
        return true;
    return value.toBool();
}

void Service::setIdentifier(const QString &identifier)
{
    m_identifier = identifier;
    if (!m_enabledSettingName.isEmpty())
        return;
    // The identifier HttpService looks for isHttpServiceEnabled. Once a setting name is found it
    // stays, even if the identifier changes later.
    const QString settingName = QStringLiteral("is%1Enabled").arg(identifier);
    if (FerrowSettings::Instance()->hasSetting(settingName))
        setEnabledSettingName(settingName);
}

void Service::setDefaultIdentifier()
{
    // metaObject() is virtual, so while a base class constructor runs it still names that base;
    // call this from the most derived constructor or later.
    setIdentifier(QString::fromLatin1(metaObject()->className()));
}

void Service::setEnabledSettingName(const QString &name)
{
    m_enabledSettingName = name;
    if (m_enabledSettingChangeSignal.isEmpty())
        setEnabledSettingChangeSignal(FerrowSettings::Instance()->signalForSettingChanged(name));
}

void Service::setEnabledSettingChangeSignal(const QString &signature)
{
    FerrowSettings *settings = FerrowSettings::Instance();
    if (!m_enabledSettingChangeSignal.isEmpty())
        disconnect(settings, m_enabledSettingChangeSignal.toLatin1().constData(), this,
                   SLOT(enabledSettingChanged(bool)));
    m_enabledSettingChangeSignal = signature;
    // An empty signature leaves the service following no signal, and is reported with CSV_005 like
    // one that cannot be connected.
    const bool connected = !signature.isEmpty()
        && connect(settings, signature.toLatin1().constData(), this, SLOT(enabledSettingChanged(bool)));
    if (!connected) {
        reportError(ErrorProvider::Helper().Warning(QStringLiteral("CSV_005"),
                                                    QStringLiteral("Service::setEnabledSettingChangeSignal"),
                                                    {m_identifier, m_enabledSettingName, signature}));
    }
}

void Service::registerRequestHelper(const QString &action, const QString &expectedType, const QString &slot)
{
    QString slotName = slot;
    // Only a null name gets the default, so action getList goes to handleGetList; an empty but
    // non-null name is used as given.
    if (slotName.isNull())
        slotName = QStringLiteral("handle") + action.left(1).toUpper() + action.mid(1);
    // The leading 1 is what SLOT() puts before a signature: connect() needs it, the meta-object
    // lookup below does not, so it is skipped there.
    const QByteArray slotSignature = QByteArray("1") + slotName.toLatin1() + "(RequestSignalScope*)";
    // A slot named wrongly is found only by name, so it is said at once rather than when the
    // first request for the action goes unanswered with CSV_006.
    const QByteArray slotMethod = QMetaObject::normalizedSignature(slotSignature.constData() + 1);
    if (metaObject()->indexOfSlot(slotMethod.constData()) < 0) {
        qCritical() << "Service:" << m_identifier << "has no slot" << slotMethod << "for action" << action;
    }
    auto *emitter = new RequestSignalEmitter(m_identifier, action, expectedType, this);
    // Direct, so the handler runs inside the dispatching call.
    connect(emitter, SIGNAL(received(RequestSignalScope *)), this, slotSignature.constData(), Qt::DirectConnection);
    m_requestHelpers.append(emitter);
}

void Service::reportError(const StatusResult &result)
{
    emit errorOccurred(result);
}

StatusResult Service::start()
{
    if (m_isRunning) {
        const StatusResult result = ErrorProvider::Helper().Warning(QStringLiteral("CGN_005"),
                                                                    QStringLiteral("Service::Start"), {m_identifier});
        reportError(result);
        return result;
    }
    if (!isEnabled()) {
        const StatusResult result = ErrorProvider::Helper().Warning(QStringLiteral("CSV_004"),
                                                                    QStringLiteral("Service::Start"), {m_identifier});
        // Remembered so that enabledSettingChanged(true) can start the service later.
        m_wantsToRun = true;
        reportError(result);
        return result;
    }
    const StatusResult result = handleStart();
    if (result.isFailure()) {
        reportError(result);
        return result;
    }
    // One connection however often the service restarts, so quitting stops it exactly once.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &Service::applicationAboutToQuit, Qt::UniqueConnection);
    m_wantsToRun = true;
    // Set after handleStart() succeeded and before started() goes out: requests sent through the
    // manager during handleStart() are still answered with CSV_006, while listeners of started()
    // find the service running.
    m_isRunning = true;
    emit started();
    return result;
}

StatusResult Service::stop()
{
    if (!m_isRunning) {
        return ErrorProvider::Helper().Warning(QStringLiteral("CGN_006"), QStringLiteral("Service::Stop"),
                                               {m_identifier});
    }
    const StatusResult result = handleStop();
    if (result.isFailure()) {
        reportError(result);
        return result;
    }
    m_isRunning = false;
    emit stopped();
    return result;
}

void Service::applicationAboutToQuit()
{
    if (m_isRunning)
        stop();
}

void Service::enabledSettingChanged(bool enabled)
{
    if (m_isRunning) {
        if (!enabled) {
            qWarning() << "Service:" << m_identifier
                       << "is stopped because the enabled setting for this service was set to false.";
            m_wantsToRun = true;
            stop();
        }
        return;
    }
    if (enabled && m_wantsToRun) {
        qDebug() << "Service:" << m_identifier
                 << "is starting because the enabled setting for this service was set to true again.";
        // Cleared first because start() sets it again on success; if handleStart() fails it stays
        // false, and the next change to true starts nothing.
        m_wantsToRun = false;
        start();
    }
}
