/*
 * Reads and changes the program's settings through one shared object that keeps three layers:
 * pending changes in memory, the QSettings store, and the defaults written into the getters. A
 * getter takes the first layer whose value converts to the default's type, with the autostart
 * entry standing in for the store in the case of "willAutoStart". Setters other than setFirstRun()
 * only stage a value and emit its signal; commit() moves what is staged to the store and the
 * autostart entry, and rollback() forgets it. Text from the command line or a second start passes
 * through the Qt property table and the same conversion and refusal rules before it is staged.
 */
#include "core/ferrowsettings.h"

#include <QRegularExpression>

#include "core/commandline.h"
#include "platform/startupoption.h"

#include <QCoreApplication>
#include <QMetaProperty>
#include <QPointer>
#include <QSettings>
#include <QtDebug>

namespace {

const QString WillAutoStart = QStringLiteral("willAutoStart");
const QString DefaultUpdateMode = QStringLiteral("Needed");

// A QPointer turns null by itself when the settings object is deleted, so Instance() then makes a
// new one instead of returning a dangling pointer.
QPointer<FerrowSettings> &currentSettings()
{
    static QPointer<FerrowSettings> settings;
    return settings;
}

// The result false is ambiguous, so callers must look at `ok`: " TRUE " and "1" give true, "0"
// gives false with `ok` set, and "yes" or an empty text gives false with `ok` cleared.
bool boolFromText(const QString &text, bool *ok)
{
    const QString lower = text.trimmed().toLower();
    *ok = true;
    if (lower == QLatin1String("true") || lower == QLatin1String("1"))
        return true;
    if (lower == QLatin1String("false") || lower == QLatin1String("0"))
        return false;
    *ok = false;
    return false;
}

const QString WebServiceHostName = QStringLiteral("webServiceHost");
const QString DefaultWebServiceHost = QStringLiteral("webservice.invalid");
const QString WebServiceHostRule = QStringLiteral("it must be host or host:port, optionally after http:// or https://");

// The warning for a value a setting does not take, wherever the value came from.
QString refusalLine(const QString &name, const QString &text, const QString &refusal)
{
    // All three texts go into one arg() call, which replaces in a single pass, so a "%1" inside
    // the user's text stays as typed.
    return QStringLiteral("FerrowSettings: refusing %1 \"%2\": %3").arg(name, text, refusal);
}

// The values a setting of choices takes; empty for the other settings.
QStringList choicesOf(const QString &name)
{
    if (name == QLatin1String("logToFileMode"))
        return {QStringLiteral("Never"), QStringLiteral("Rolling")};
    // The rule goes by the end of the name, so a new setting ending in "UpdateMode" takes these
    // three values without a change here.
    if (name.endsWith(QLatin1String("UpdateMode")))
        return {QStringLiteral("Always"), QStringLiteral("Never"), QStringLiteral("Needed")};
    return {};
}

} // namespace

FerrowSettings::FerrowSettings(QObject *parent) : QObject(parent)
{
    m_store = new QSettings(QStringLiteral("Morvane"), QStringLiteral("Ferrow"), this);
    const QMetaObject *meta = metaObject();
    // The count starts at 0, so the names include the inherited objectName, unlike
    // commandLineSettingNames(), which lists the class's own properties.
    for (int i = 0; i < meta->propertyCount(); ++i)
        m_settingNames.append(QString::fromLatin1(meta->property(i).name()));
    // Registered before the calls below, so an Instance() reached from one of them finds this
    // object instead of building a second.
    currentSettings() = this;
    // Said at start, where the program's first lines go to the terminal as well as to the log,
    // just as a refused "-s:webServiceHost" is.
    webServiceHost();
    // Comes after the host check because a staged override is read before the store and would hide
    // an unusable stored host from it.
    loadCommandLineSettings();
}

FerrowSettings::~FerrowSettings() = default;

FerrowSettings *FerrowSettings::Instance()
{
    // The pointer from new is not kept here, because the constructor registers the object itself.
    // The application as parent deletes it at the end.
    if (!currentSettings())
        new FerrowSettings(QCoreApplication::instance());
    return currentSettings();
}

// On failure `converted` is left untouched, so a caller can try the next source with the same
// variable. An invalid or null value never converts, which lets it count as absent.
bool FerrowSettings::convertValue(const QVariant &value, int type, QVariant *converted)
{
    if (!value.isValid() || value.isNull())
        return false;
    switch (type) {
    case QMetaType::Bool: {
        if (value.userType() == QMetaType::Bool) {
            *converted = value;
            return true;
        }
        bool ok = false;
        bool result = false;
        // Text goes through the strict reader, since QVariant's own toBool() takes nearly any
        // non-empty text as true. Text "2" is therefore refused, while the number 2 below becomes
        // true.
        if (value.userType() == QMetaType::QString || value.userType() == QMetaType::QByteArray) {
            result = boolFromText(value.toString(), &ok);
        } else {
            const qlonglong number = value.toLongLong(&ok);
            result = number != 0;
        }
        if (ok)
            *converted = result;
        return ok;
    }
    case QMetaType::Int: {
        bool ok = false;
        // Text is trimmed first, so " 20 " from a hand-edited file reads as 20, while "20x" still
        // fails.
        const int number =
            value.userType() == QMetaType::QString ? value.toString().trimmed().toInt(&ok) : value.toInt(&ok);
        if (ok)
            *converted = number;
        return ok;
    }
    case QMetaType::QString:
        if (!value.canConvert<QString>())
            return false;
        *converted = value.toString();
        return true;
    default: {
        // convert() works in place and can clear the variant when it fails, so it runs on a copy.
        QVariant copy = value;
        if (!copy.convert(type))
            return false;
        *converted = copy;
        return true;
    }
    }
}

// Returns the value as it is held, without converting it to the default's type: a pending "25"
// from the command line comes back as text here, but as the number 25 from typedSetting(). The
// later steps override the earlier ones, so a pending change wins over both the autostart entry
// and the store.
QVariant FerrowSettings::getSetting(const QString &name, const QVariant &defaultValue) const
{
    QVariant value = m_store->value(name, defaultValue);
    if (name == WillAutoStart)
        value = StartupOption().willAutoStart();
    if (m_pending.contains(name))
        value = m_pending.value(name);
    if (!value.isValid() || value.isNull())
        return defaultValue;
    return value;
}

// The type of `defaultValue` decides what counts as readable, so a getter must pass a default of
// exactly the type it returns. A pending value that does not convert is skipped silently; a stored
// one is reported before the default is used.
QVariant FerrowSettings::typedSetting(const QString &name, const QVariant &defaultValue) const
{
    const int type = defaultValue.userType();
    QVariant converted;
    if (m_pending.contains(name) && convertValue(m_pending.value(name), type, &converted))
        return converted;
    // Stands before the store lookup, so a "willAutoStart" key found in the store is never
    // consulted.
    if (name == WillAutoStart)
        return StartupOption().willAutoStart();
    if (m_store->contains(name)) {
        const QVariant stored = m_store->value(name);
        if (convertValue(stored, type, &converted))
            return converted;
        reportUnusableStoredValue(name, stored, defaultValue);
    }
    return defaultValue;
}

// Qt says no more than "invalid type" (or nothing) about a value it cannot read: the user is told
// which setting in which file, and that the default holds. Once per value, as getters run often.
void FerrowSettings::reportUnusableStoredValue(const QString &name, const QVariant &stored,
                                               const QVariant &defaultValue) const
{
    const QString text = stored.isValid() ? stored.toString() : QStringLiteral("<unreadable>");
    // The key joins name and text, so the same bad value is reported once, but a different bad
    // value for that setting is reported again.
    const QString key = name + QLatin1Char('=') + text;
    if (m_reportedValues.contains(key))
        return;
    m_reportedValues.insert(key);
    qWarning().noquote() << QStringLiteral(
                                "FerrowSettings: the value \"%1\" of setting \"%2\" in %3 cannot be read as %4; "
                                "using the default \"%5\"")
                                .arg(text, name, m_store->fileName(),
                                     QString::fromLatin1(QMetaType::typeName(defaultValue.userType())),
                                     defaultValue.toString());
}

bool FerrowSettings::isFirstRun() const
{
    return typedSetting(QStringLiteral("isFirstRun"), true).toBool();
}

bool FerrowSettings::inDiagnosticMode() const
{
    return typedSetting(QStringLiteral("inDiagnosticMode"), false).toBool();
}

// With "abc" in the store the conversion to int fails, a warning is logged once, and the delay is
// 20.
int FerrowSettings::serialWorkDelay() const
{
    return typedSetting(QStringLiteral("serialWorkDelay"), 20).toInt();
}

bool FerrowSettings::isHttpServerEnabled() const
{
    return typedSetting(QStringLiteral("isHttpServerEnabled"), true).toBool();
}

bool FerrowSettings::willAutoStart() const
{
    return typedSetting(WillAutoStart, false).toBool();
}

bool FerrowSettings::willAutoDeleteLogs() const
{
    return typedSetting(QStringLiteral("willAutoDeleteLogs"), true).toBool();
}

QStringList FerrowSettings::updateModes() const
{
    return choicesOf(QStringLiteral("appUpdateMode"));
}

QString FerrowSettings::appUpdateMode() const
{
    return typedSetting(QStringLiteral("appUpdateMode"), DefaultUpdateMode).toString();
}

QString FerrowSettings::trayUpdateMode() const
{
    return typedSetting(QStringLiteral("trayUpdateMode"), DefaultUpdateMode).toString();
}

QString FerrowSettings::bootUpdateMode() const
{
    return typedSetting(QStringLiteral("bootUpdateMode"), DefaultUpdateMode).toString();
}

QString FerrowSettings::ebootUpdateMode() const
{
    return typedSetting(QStringLiteral("ebootUpdateMode"), DefaultUpdateMode).toString();
}

QString FerrowSettings::mapPackUpdateMode() const
{
    return typedSetting(QStringLiteral("mapPackUpdateMode"), DefaultUpdateMode).toString();
}

bool FerrowSettings::logToConsole() const
{
    return typedSetting(QStringLiteral("logToConsole"), true).toBool();
}

QString FerrowSettings::logToFileMode() const
{
    return typedSetting(QStringLiteral("logToFileMode"), QStringLiteral("Rolling")).toString();
}

QString FerrowSettings::webServiceHost() const
{
    // Held to the rule wherever the value comes from: a hand-edited Ferrow.conf is read as the
    // command line is.
    const QString value = typedSetting(WebServiceHostName, DefaultWebServiceHost).toString();
    QString problem;
    const QString host = webServiceHostFromText(value, &problem);
    if (!host.isNull())
        return host;
    // Uses the same "name=text" key as reportUnusableStoredValue(), so repeated calls with one bad
    // host warn a single time.
    if (!m_reportedValues.contains(WebServiceHostName + QLatin1Char('=') + value)) {
        m_reportedValues.insert(WebServiceHostName + QLatin1Char('=') + value);
        qWarning().noquote() << problem;
    }
    return DefaultWebServiceHost;
}

QString FerrowSettings::webServiceHostFromText(const QString &text, QString *problem)
{
    static const QRegularExpression hostAndPort(QStringLiteral("^[A-Za-z0-9._-]+(:[0-9]{1,5})?$"));
    const QString http = QStringLiteral("http://");
    const QString https = QStringLiteral("https://");
    QString scheme;
    QString rest = text;
    if (text.startsWith(https, Qt::CaseInsensitive)) {
        // The lower-case constant replaces whatever case was typed, which webServiceBaseUrl()
        // relies on when it compares the scheme case-sensitively.
        scheme = https;
        rest = text.mid(https.size());
    } else if (text.startsWith(http, Qt::CaseInsensitive)) {
        // Plain HTTP is what a bare host means already.
        rest = text.mid(http.size());
    }
    // A path, user or query would change the page every request goes to.
    if (hostAndPort.match(rest).hasMatch())
        return scheme + rest;
    if (problem) {
        *problem = refusalLine(WebServiceHostName, text, WebServiceHostRule);
    }
    return QString();
}

QString FerrowSettings::webServiceBaseUrl() const
{
    const QString host = webServiceHost();
    return host.startsWith(QLatin1String("https://")) ? host : QStringLiteral("http://") + host;
}

int FerrowSettings::maximumDownloadMiB() const
{
    // Larger than any file the handhelds take, small enough that an endless body stops long
    // before the disk is full.
    const int defaultMiB = 2048;
    const int value = typedSetting(QStringLiteral("maximumDownloadMiB"), defaultMiB).toInt();
    // Zero and negative numbers give 2048, so a caller always gets a limit of at least 1 MiB.
    return value < 1 ? defaultMiB : value;
}

QStringList FerrowSettings::logToFileModes() const
{
    return choicesOf(QStringLiteral("logToFileMode"));
}

// Unlike the other setters this one writes to the store at once, so it needs no commit() and
// rollback() does not undo it.
void FerrowSettings::setFirstRun(bool firstRun)
{
    m_store->setValue(QStringLiteral("isFirstRun"), firstRun);
    m_store->sync();
    emit isFirstRunChanged(firstRun);
}

// Like the setters below it, this emits its signal on staging, before any commit(), and also when
// the value is the same as before.
void FerrowSettings::setInDiagnosticMode(bool on)
{
    changeSetting(QStringLiteral("inDiagnosticMode"), on);
    emit inDiagnosticModeChanged(on);
}

void FerrowSettings::setSerialWorkDelay(int delay)
{
    changeSetting(QStringLiteral("serialWorkDelay"), delay);
    emit serialWorkDelayChanged(delay);
}

void FerrowSettings::setHttpServerEnabled(bool enabled)
{
    changeSetting(QStringLiteral("isHttpServerEnabled"), enabled);
    emit isHttpServerEnabledChanged(enabled);
}

void FerrowSettings::setWillAutoStart(bool on)
{
    changeSetting(WillAutoStart, on);
    emit willAutoStartChanged(on);
}

void FerrowSettings::setWillAutoDeleteLogs(bool on)
{
    changeSetting(QStringLiteral("willAutoDeleteLogs"), on);
    emit willAutoDeleteLogsChanged(on);
}

void FerrowSettings::setLogToConsole(bool on)
{
    changeSetting(QStringLiteral("logToConsole"), on);
    emit logToConsoleChanged(on);
}

// Answers true only when the value was staged, so that the setters emit their signal for accepted
// values alone. The comparison is exact: "never" is refused where "Never" is allowed.
bool FerrowSettings::stageChoice(const QString &name, const QString &value, const QStringList &allowed,
                                 const char *warning)
{
    if (!allowed.contains(value)) {
        qWarning() << warning << value;
        return false;
    }
    changeSetting(name, value);
    return true;
}

void FerrowSettings::setAppUpdateMode(const QString &mode)
{
    if (stageChoice(QStringLiteral("appUpdateMode"), mode, updateModes(),
                    "FerrowSettings::setAppUpdateMode: invalid value:"))
        emit appUpdateModeChanged(mode);
}

void FerrowSettings::setTrayUpdateMode(const QString &mode)
{
    if (stageChoice(QStringLiteral("trayUpdateMode"), mode, updateModes(),
                    "FerrowSettings::setTrayUpdateMode: invalid value:"))
        emit trayUpdateModeChanged(mode);
}

void FerrowSettings::setBootUpdateMode(const QString &mode)
{
    if (stageChoice(QStringLiteral("bootUpdateMode"), mode, updateModes(),
                    "FerrowSettings::setBootUpdateMode: invalid value:"))
        emit bootUpdateModeChanged(mode);
}

void FerrowSettings::seteBootUpdateMode(const QString &mode)
{
    if (stageChoice(QStringLiteral("ebootUpdateMode"), mode, updateModes(),
                    "FerrowSettings::seteBootUpdateMode: invalid value:"))
        emit ebootUpdateModeChanged(mode);
}

void FerrowSettings::setMapPackUpdateMode(const QString &mode)
{
    if (stageChoice(QStringLiteral("mapPackUpdateMode"), mode, updateModes(),
                    "FerrowSettings::mapPackUpdateMode: invalid value:"))
        emit mapPackUpdateModeChanged(mode);
}

void FerrowSettings::setLogToFileMode(const QString &mode)
{
    if (stageChoice(QStringLiteral("logToFileMode"), mode, logToFileModes(),
                    "FerrowSettings::logToFileMode: invalid value:"))
        emit logToFileModeChanged(mode);
}

void FerrowSettings::setWebServiceHost(const QString &text)
{
    QString problem;
    const QString host = webServiceHostFromText(text, &problem);
    if (host.isNull()) {
        qWarning().noquote() << problem;
        return;
    }
    // Stages the normalised host, not the typed text, so listeners and the store see the form that
    // webServiceHost() returns.
    changeSetting(WebServiceHostName, host);
    emit webServiceHostChanged(host);
}

void FerrowSettings::setMaximumDownloadMiB(int mebibytes)
{
    // The number is staged and signalled as given; it is the getter that replaces a value below 1.
    changeSetting(QStringLiteral("maximumDownloadMiB"), mebibytes);
    emit maximumDownloadMiBChanged(mebibytes);
}

// Checks neither name nor value and emits nothing, so callers apply the rules and signals
// themselves. A second change to the same name replaces the first.
void FerrowSettings::changeSetting(const QString &name, const QVariant &value)
{
    m_pending.insert(name, value);
}

// Writes whatever is pending, including overrides staged from the command line, which thereby
// become permanent.
void FerrowSettings::commit()
{
    // Must run before the pending changes are cleared, because willAutoStart() reads the staged
    // value from them. With none staged, it passes the entry's present state back.
    StartupOption().setWillAutoStart(willAutoStart());
    for (auto it = m_pending.constBegin(); it != m_pending.constEnd(); ++it)
        m_store->setValue(it.key(), it.value());
    m_pending.clear();
    m_store->sync();
    emit committed();
}

// Also drops staged command-line overrides. No signal of a single setting is emitted, so a
// listener has to read its values again on rolledBack().
void FerrowSettings::rollback()
{
    m_pending.clear();
    emit rolledBack();
}

QStringList FerrowSettings::commandLineSettingNames()
{
    QStringList names;
    const QMetaObject &meta = staticMetaObject;
    // Starting at propertyOffset() leaves out objectName, which QObject declares; updateModes
    // falls out below because it has no setter.
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        if (meta.property(i).isWritable())
            names.append(QString::fromLatin1(meta.property(i).name()));
    }
    return names;
}

bool FerrowSettings::hasSetting(const QString &name) const
{
    return m_settingNames.contains(name);
}

// Gives the signal in the form the SIGNAL() macro makes, for a connect() by text: "logToConsole"
// gives "2logToConsoleChanged(bool)". The result is empty for an unknown name and for a property
// without a signal, such as updateModes.
QString FerrowSettings::signalForSettingChanged(const QString &name) const
{
    const int index = metaObject()->indexOfProperty(name.toLatin1().constData());
    if (index < 0)
        return QString();
    const QMetaProperty property = metaObject()->property(index);
    if (!property.hasNotifySignal())
        return QString();
    return QLatin1Char('2') + QString::fromLatin1(property.notifySignal().methodSignature());
}

void FerrowSettings::loadCommandLineSettings()
{
    const CommandLine commandLine = CommandLine::current();
    const QStringList names = commandLine.argumentNames();
    for (const QString &argument : names) {
        if (!CommandLine::isSettingName(argument))
            continue;
        const QString raw = commandLine.namedArgument(argument, QString());
        QVariant value;
        // A name given without a value switches the setting on, so "-s:logToConsole" alone means
        // true.
        if (raw.isEmpty() || raw.toLower() == QLatin1String("true"))
            value = true;
        else if (raw.toLower() == QLatin1String("false"))
            value = false;
        else
            value = raw;
        const QString name = CommandLine::settingNameOf(argument);
        if (!hasSetting(name)) {
            qWarning() << "FerrowSettings: invalid setting from command line found:" << name;
            continue;
        }
        // The setters' own rule, which a second start applies before it hands a value over: a
        // first start takes no value that a second one would refuse, says so and runs on.
        const QString text =
            value.type() == QVariant::Bool ? QString::fromLatin1(value.toBool() ? "true" : "false") : raw;
        const QString refusal = refusalOfSetting(name, text);
        if (!refusal.isEmpty()) {
            qWarning().noquote() << refusalLine(name, raw, refusal);
            continue;
        }
        // The host goes through its setter to be normalised. The others are staged directly, with
        // no change signal, and text such as "25" stays text until typedSetting() converts it.
        if (name == WebServiceHostName)
            setWebServiceHost(raw);
        else
            changeSetting(name, value);
    }
}

// The checks run from general to specific: the property must exist, be writable, accept the text's
// type and, for a setting of choices, list the exact text. For example, "serialWorkDelay" with
// "fast" is refused as no whole number, and "appUpdateMode" with "always" because only "Always" is
// listed.
QString FerrowSettings::refusalOfSetting(const QString &name, const QString &text)
{
    if (name == WebServiceHostName)
        return webServiceHostFromText(text).isNull() ? WebServiceHostRule : QString();
    const int index = staticMetaObject.indexOfProperty(name.toLatin1().constData());
    if (index < 0)
        return QStringLiteral("there is no such setting");
    const QMetaProperty property = staticMetaObject.property(index);
    QVariant value;
    if (!property.isWritable())
        return QStringLiteral("the setting cannot be set");
    if (!convertValue(text, property.userType(), &value)) {
        return property.userType() == QMetaType::Bool ? QStringLiteral("it must be true or false")
                                                      : QStringLiteral("it must be a whole number");
    }
    const QStringList choices = choicesOf(name);
    if (!choices.isEmpty() && !choices.contains(text))
        return QStringLiteral("it must be one of %1").arg(choices.join(QStringLiteral(", ")));
    return QString();
}

bool FerrowSettings::setSettingFromText(const QString &name, const QString &text)
{
    const int index = metaObject()->indexOfProperty(name.toLatin1().constData());
    if (index < 0)
        return false;
    const QMetaProperty property = metaObject()->property(index);
    QVariant value;
    // Converting first keeps the strict boolean rule; handing the raw text to write() would let Qt
    // turn "yes" into true.
    if (!property.isWritable() || !convertValue(text, property.userType(), &value))
        return false;
    // Writing the property calls its setter, so the change is staged and signalled as if made in
    // the program; "isFirstRun" goes straight to the store.
    return property.write(this, value);
}
