/*
 * Turns a text passed on from another instance into a signal or a settings change. InstanceMessage
 * splits and decodes the text, and the kind of its key picks the branch. The url and file branches
 * only emit, so the opening is left to whatever is connected, while a setting is applied here
 * directly. A key of no known kind ends without effect.
 */
#include "core/instancemessagehandler.h"

#include "core/ferrowsettings.h"
#include "core/instancemessage.h"
#include "platform/desktopurlhandler.h"

#include <QtDebug>

InstanceMessageHandler::InstanceMessageHandler(FerrowSettings *settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
}

void InstanceMessageHandler::handleMessage(const QString &text)
{
    const InstanceMessage message = InstanceMessage::parse(text);
    // "url" alone stops here, whereas "url=" carries an empty value and goes on to its branch.
    if (!message.hasValue()) {
        qDebug() << "FerrowApplication: ignoring message without a value:" << message.key();
        return;
    }
    switch (message.kind()) {
    case InstanceMessage::Url: {
        const QUrl url = DesktopUrlHandler::urlToOpen(message.value());
        if (!url.isValid()) {
            qWarning() << "FerrowApplication: ignoring url from message that is not a wexl url:" << message.value();
            return;
        }
        qDebug() << "FerrowApplication: Opening url from message:" << message.value();
        emit urlReceived(url);
        return;
    }
    case InstanceMessage::File:
        qDebug() << "FerrowApplication: Opening file from message:" << message.value();
        emit fileReceived(message.value());
        return;
    case InstanceMessage::Setting: {
        const QString name = message.settingName();
        qDebug() << "FerrowApplication: Received setting:" << name << "=" << message.value();
        // The QPointer turns null once the settings object is destroyed, so the shared instance
        // steps in then.
        FerrowSettings *settings = m_settings ? m_settings.data() : FerrowSettings::Instance();
        if (!settings->hasSetting(name))
            return;
        if (!settings->setSettingFromText(name, message.value()))
            qWarning() << "FerrowApplication: failed to set:" << name << "=" << message.value();
        return;
    }
    case InstanceMessage::Unknown:
        return;
    }
}
