/*
 * Maps error codes to messages and builds failure results from them, logging each one as it is
 * built. A single shared provider is created on first request and loads its table in the
 * constructor. Callers normally go through a helper, which holds a guarded pointer to the provider
 * and so outlives it. A message is looked up, has its placeholders filled, and goes into both the
 * result and the log.
 */
#include "core/errorprovider.h"

#include "core/logstore.h"

#include <QCoreApplication>
#include <QFile>
#include <QXmlStreamReader>
#include <QtDebug>

static void initErrorResources()
{
    // The macro has to be used outside any namespace, hence the free function; it makes the
    // embedded file available before load() opens it.
    Q_INIT_RESOURCE(errors);
}

ErrorProvider *ErrorProvider::s_instance = nullptr;
// Tells "not created yet" from "already destroyed", both of which leave the instance pointer null.
bool ErrorProvider::s_destructed = false;

ErrorProvider::ErrorProvider()
{
    // The provider goes away with the application. Created without an application object, it has
    // nothing to connect to and is not deleted this way.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &QObject::deleteLater);
    load();
}

ErrorProvider::~ErrorProvider()
{
    // Only the shared instance ends the provider for good; destroying a separately constructed one
    // leaves Instance() working.
    if (s_instance == this) {
        s_instance = nullptr;
        s_destructed = true;
    }
}

ErrorProvider *ErrorProvider::Instance()
{
    // Once destroyed, the shared provider is not created again, so callers of Instance() must
    // expect null during shutdown.
    if (s_destructed)
        return nullptr;
    if (!s_instance)
        s_instance = new ErrorProvider;
    return s_instance;
}

ErrorProviderHelper ErrorProvider::Helper()
{
    return ErrorProviderHelper(Instance());
}

ErrorProviderHelper ErrorProvider::helper()
{
    return ErrorProviderHelper(this);
}

void ErrorProvider::load()
{
    initErrorResources();
    const QString path = QStringLiteral(":/Errors.xml");
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "ErrorProvider: could not load error manifest:" << path;
        // The table stays empty and the provider remains usable: codes still reach the results,
        // but without messages.
        return;
    }
    QXmlStreamReader reader(&file);
    // A parse error ends the loop quietly: entries read before it stay loaded.
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name().toString().toLower() == QLatin1String("error")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            setError(attributes.value(QLatin1String("code")).toString(),
                     attributes.value(QLatin1String("message")).toString());
            // Moves past the matching end tag, so elements nested inside an error entry are not
            // read as entries.
            reader.skipCurrentElement();
        }
    }
}

QString ErrorProvider::getError(const QString &code, const QList<QVariant> &args)
{
    return fillPlaceholders(m_errors[code], args);
}

QString ErrorProvider::fillPlaceholders(const QString &text, const QList<QVariant> &args)
{
    QString out;
    out.reserve(text.size() + 32);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('%') && i + 1 < text.size() && text.at(i + 1).isDigit()) {
            // A placeholder has one or two digits, and two are taken whenever both are there. With
            // three arguments "%12" therefore stays as written and does not become the first
            // argument followed by "2".
            int digits = 1;
            if (i + 2 < text.size() && text.at(i + 2).isDigit())
                digits = 2;
            const int number = text.mid(i + 1, digits).toInt();
            if (number >= 1 && number <= args.size()) {
                out += args.at(number - 1).toString();
                // Moves to the last digit; the loop's own step then passes it.
                i += digits;
                continue;
            }
        }
        // Also reached by a placeholder without an argument, such as "%0": its "%" is copied here
        // and its digits follow as ordinary text.
        out += c;
    }
    return out;
}

void ErrorProvider::setError(const QString &code, const QString &message)
{
    // A code set again replaces its message, so the last entry in the manifest wins.
    m_errors.insert(code, message);
}

QStringList ErrorProvider::errorCodes() const
{
    return m_errors.keys();
}

ErrorProviderHelper::ErrorProviderHelper(ErrorProvider *provider) : m_provider(provider) { }

QString ErrorProviderHelper::getError(const QString &code, const QList<QVariant> &args) const
{
    if (!m_provider)
        return QString();
    return m_provider->getError(code, args);
}

StatusResult ErrorProviderHelper::build(QtMsgType type, const QString &code, const QString &source,
                                        const QList<QVariant> &args, const StatusResult &inner) const
{
    const QString message = getError(code, args);
    StatusResult result;
    result.setIsSuccessful(false);
    result.setErrorCode(code);
    result.setErrorString(message);
    if (!inner.isNull())
        result.setInnerResult(inner);
    // Logged only after the inner result is attached, because the codes are read from the finished
    // result. Callers need not log the failure again.
    LogStore::add(type, source + QStringLiteral(": ") + message, result.flattenErrorCodes());
    return result;
}

StatusResult ErrorProviderHelper::Warning(const QString &code, const QString &source, const QList<QVariant> &args,
                                          const StatusResult &inner) const
{
    return build(QtWarningMsg, code, source, args, inner);
}

StatusResult ErrorProviderHelper::Critical(const QString &code, const QString &source, const QList<QVariant> &args,
                                           const StatusResult &inner) const
{
    return build(QtCriticalMsg, code, source, args, inner);
}

StatusResult ErrorProviderHelper::Success(const StatusResult &inner) const
{
    // Needs neither the provider nor a code, and unlike build() it logs nothing.
    StatusResult result;
    result.setIsSuccessful(true);
    if (!inner.isNull())
        result.setInnerResult(inner);
    return result;
}
