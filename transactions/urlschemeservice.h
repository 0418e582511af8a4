#pragma once

#include "core/service.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class RequestSignalScope;
class ServiceResponse;

// Acts on the program's own "wexl" URLs: transaction/<id>/start starts the web site's transaction,
// settings/<name>/<value> changes one of the few settings a page may change, and documents the
// program was given (".kp2") become local file-load transactions. It is the desktop's handler of
// the scheme inside this process and answers the bus action "openUrl".
class UrlSchemeService : public Service
{
    Q_OBJECT

public:
    // The settings a URL may change, and to what: a page must not switch off the server,
    // autostart or logging.
    static QStringList updateModeSettings();
    static QStringList updateModeValues();

    explicit UrlSchemeService(QObject *parent = nullptr);

    // Whether openUrl would act on the URL; a setting is judged by its name and value only.
    static bool takesUrl(const QUrl &url);

    // A document the program itself was given (its command line, another instance, the
    // system): the path exactly as it came. True when it qualifies and a local transaction was
    // asked for.
    bool openDocument(const QString &path);

public slots:
    void openUrl(const QUrl &url);

protected:
    StatusResult handleStart() override;
    StatusResult handleStop() override;

private slots:
    void handleOpenUrl(RequestSignalScope *scope);
    void transactionResponseFinished(ServiceResponse *response);

private:
    bool handleUrl(const QUrl &url);
    bool handleSetting(const QString &name, const QString &value);
    void handleTransactionStart(int transactionId);
    bool maybeHandleFile(const QString &path);
};
