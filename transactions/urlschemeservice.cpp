/*
 * Turns URLs and document paths into bus requests or setting changes. A URL arrives through the
 * desktop hook (openUrl) or the bus action (handleOpenUrl); both go through handleUrl, but only
 * the bus route reports the outcome. Documents bypass the URL parser and take two steps: a local
 * transaction is requested first, and its response then leads to the request for a controller. The
 * class keeps no fields of its own between calls, so what a later step needs travels in the
 * requests and responses.
 */
#include "transactions/urlschemeservice.h"

#include "core/errorprovider.h"
#include "core/ferrowsettings.h"
#include "core/requestsignalscope.h"
#include "core/servicemanager.h"
#include "transactions/model/starttransactionrequest.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionresponse.h"
#include "transactions/starttransactioncontrollerrequest.h"
#include "transactions/transactionid.h"
#include "transactions/unhandledurlmessage.h"
#include "transactions/urlschemerequest.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QtDebug>

namespace {
const QString Scheme = QStringLiteral("wexl");
const QString DocumentSuffix = QStringLiteral(".kp2");

// What an own URL asks for: transaction/<id>/start or settings/<name>/<value>.
struct OwnUrl
{
    enum Form { Unknown, TransactionStart, Setting };
    // Stays Unknown unless a whole form matches, so a partly matching URL is refused.
    Form form = Unknown;
    int transactionId = 0;
    QString name;
    QString value;
};

OwnUrl parseOwnUrl(const QUrl &url)
{
    OwnUrl parsed;
    if (url.scheme() != Scheme)
        return parsed;
    QString path = url.path();
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    const QStringList tokens = (url.host() + QLatin1Char('/') + path).split(QLatin1Char('/'));
    const QString form = tokens.first().toLower();
    if (form == QLatin1String("transaction")) {
        if (tokens.size() >= 3 && tokens.at(2) == QLatin1String("start")
            && TransactionId::parse(tokens.at(1), &parsed.transactionId))
            parsed.form = OwnUrl::TransactionStart;
    } else if (form == QLatin1String("settings") && tokens.size() >= 3) {
        // Only the shape is checked here; settingAllowed judges the name and value.
        parsed.form = OwnUrl::Setting;
        parsed.name = tokens.at(1);
        parsed.value = tokens.at(2);
    }
    // A "file" URL from outside would load any document on disk onto a device; documents come
    // only from the program itself, through openDocument.
    return parsed;
}

// Both comparisons are case-sensitive: appUpdateMode with Never passes, with never it does not.
// Any update-mode name goes with any update-mode value, while inDiagnosticMode takes only true or
// false.
bool settingAllowed(const QString &name, const QString &value)
{
    return (UrlSchemeService::updateModeSettings().contains(name)
            && UrlSchemeService::updateModeValues().contains(value))
        || (name == QLatin1String("inDiagnosticMode")
            && (value == QLatin1String("true") || value == QLatin1String("false")));
}
} // namespace

QStringList UrlSchemeService::updateModeSettings()
{
    return {QStringLiteral("appUpdateMode"), QStringLiteral("trayUpdateMode"), QStringLiteral("bootUpdateMode"),
            QStringLiteral("ebootUpdateMode"), QStringLiteral("mapPackUpdateMode")};
}

QStringList UrlSchemeService::updateModeValues()
{
    return {QStringLiteral("Always"), QStringLiteral("Never"), QStringLiteral("Needed")};
}

UrlSchemeService::UrlSchemeService(QObject *parent) : Service(parent)
{
    setDefaultIdentifier();
    // Qt calls the handler by this name through the meta-object, so openUrl must remain a slot
    // taking a QUrl; the compiler would not notice a rename.
    QDesktopServices::setUrlHandler(Scheme, this, "openUrl");
}

StatusResult UrlSchemeService::handleStart()
{
    registerRequestHelper(QStringLiteral("openUrl"), QStringLiteral("UrlSchemeRequest"));
    return ErrorProvider::Helper().Success();
}

StatusResult UrlSchemeService::handleStop()
{
    return ErrorProvider::Helper().Success();
}

void UrlSchemeService::openUrl(const QUrl &url)
{
    qDebug() << "UrlSchemeService: opening url:" << url.toString();
    handleUrl(url);
}

bool UrlSchemeService::openDocument(const QString &path)
{
    qDebug() << "UrlSchemeService: opening document:" << path;
    return maybeHandleFile(path);
}

// A request of another class yields an empty URL, which has no matching scheme and so ends as
// unhandled.
void UrlSchemeService::handleOpenUrl(RequestSignalScope *scope)
{
    auto *request = qobject_cast<UrlSchemeRequest *>(scope->request());
    const QUrl url = request ? request->url() : QUrl();
    const bool handled = handleUrl(url);
    auto *response = new ServiceResponse(scope->request(), this);
    // The scope gets the response before it is finished on either branch.
    scope->setResponse(response);
    if (handled) {
        response->finish(-1);
        return;
    }
    response->finishWithError(ErrorProvider::Helper().Warning(QStringLiteral("URL_002"),
                                                              QStringLiteral("UrlSchemeService"), {url.toString()}),
                              -1);
    auto *message = new UnhandledUrlMessage(this);
    message->setUnhandledUrl(url);
    if (ServiceManager *manager = serviceManager())
        manager->send(message);
    // The bus queued its deliveries ahead of this, so every subscriber has the message first;
    // the bus takes no message, and a page can open any number of URLs.
    message->deleteLater();
}

// Shares the parser and settingAllowed with handleUrl but changes nothing, so it can be asked
// beforehand. Storing a setting can still fail later.
bool UrlSchemeService::takesUrl(const QUrl &url)
{
    const OwnUrl parsed = parseOwnUrl(url);
    return parsed.form == OwnUrl::TransactionStart
        || (parsed.form == OwnUrl::Setting && settingAllowed(parsed.name, parsed.value));
}

// For a transaction, true means the URL was recognised, not that a controller started; for a
// setting it means the value was accepted.
bool UrlSchemeService::handleUrl(const QUrl &url)
{
    const OwnUrl parsed = parseOwnUrl(url);
    switch (parsed.form) {
    case OwnUrl::TransactionStart:
        handleTransactionStart(parsed.transactionId);
        return true;
    case OwnUrl::Setting:
        return handleSetting(parsed.name, parsed.value);
    case OwnUrl::Unknown:
        break;
    }
    return false;
}

bool UrlSchemeService::handleSetting(const QString &name, const QString &value)
{
    if (!settingAllowed(name, value)) {
        qWarning() << "UrlSchemeService: refusing to set" << name << "to" << value;
        return false;
    }
    FerrowSettings *settings = FerrowSettings::Instance();
    return settings && settings->setSettingFromText(name, value);
}

void UrlSchemeService::handleTransactionStart(int transactionId)
{
    auto *request = new StartTransactionControllerRequest(this);
    // The request's child: taken by the controller, or gone with the request when none starts.
    request->setNewTransaction(transactionId, TransactionRequest::Remote);
    // Must follow setNewTransaction, which gives the request the transaction being marked.
    request->transaction()->setStartSource(QStringLiteral("UrlOpen"));
    if (ServiceManager *manager = serviceManager())
        manager->request(request);
}

// The suffix check ignores case, so Map.KP2 qualifies, while a folder named maps.kp2 fails isFile.
// True is returned once the request is made, before the outcome of the load is known.
bool UrlSchemeService::maybeHandleFile(const QString &path)
{
    if (!path.endsWith(DocumentSuffix, Qt::CaseInsensitive) || !QFileInfo(path).isFile()) {
        qWarning() << "UrlSchemeService: not a document to open:" << path;
        return false;
    }
    ServiceManager *manager = serviceManager();
    if (!manager)
        return false;
    auto *request = new StartTransactionRequest(this);
    request->setType(TransactionRequest::Local);
    request->setTransactionType(Transaction::LocalFileLoad);
    request->setStartParam(QStringLiteral("FileName"), path);
    ServiceResponse *response = manager->request(request);
    // A response can already be finished when request returns; its signal would then have been
    // missed, so the handler is called directly.
    if (response->isFinished())
        transactionResponseFinished(response);
    else
        connect(response, &ServiceResponse::finished, this, &UrlSchemeService::transactionResponseFinished);
    return true;
}

// Second step of opening a document. A response of another type, or one without a transaction,
// ends here with a warning, after openDocument may already have returned true.
void UrlSchemeService::transactionResponseFinished(ServiceResponse *response)
{
    auto *answer = qobject_cast<TransactionResponse *>(response);
    Transaction *transaction = answer ? answer->result() : nullptr;
    if (!transaction) {
        qWarning() << "UrlSchemeService: no local transaction for the document";
        return;
    }
    transaction->setStartSource(QStringLiteral("FileOpen"));
    auto *request = new StartTransactionControllerRequest(this);
    request->setTransaction(transaction);
    // Set for documents only; handleTransactionStart leaves it untouched.
    request->setWillNeedObserver(true);
    if (ServiceManager *manager = serviceManager())
        manager->request(request);
}
