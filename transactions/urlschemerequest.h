#pragma once

#include "core/servicerequest.h"

#include <QMetaType>
#include <QUrl>

// Asks the URL-scheme service to act on a "wexl" URL ("openUrl").
class UrlSchemeRequest : public ServiceRequest
{
    Q_OBJECT
    Q_PROPERTY(QUrl url READ url WRITE setUrl)

public:
    Q_INVOKABLE explicit UrlSchemeRequest(QObject *parent = nullptr);

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url) { m_url = url; }

private:
    QUrl m_url;
};

Q_DECLARE_METATYPE(UrlSchemeRequest *)
