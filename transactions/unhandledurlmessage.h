#pragma once

#include "core/message.h"

#include <QUrl>

// Published for a URL the URL-scheme service was asked to open and could not handle.
class UnhandledUrlMessage : public Message
{
    Q_OBJECT
    Q_PROPERTY(QUrl unhandledUrl READ unhandledUrl WRITE setUnhandledUrl)

public:
    explicit UnhandledUrlMessage(QObject *parent = nullptr);

    QUrl unhandledUrl() const { return m_unhandledUrl; }
    void setUnhandledUrl(const QUrl &url) { m_unhandledUrl = url; }

private:
    QUrl m_unhandledUrl;
};
