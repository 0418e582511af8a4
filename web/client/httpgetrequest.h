#pragma once

#include "core/servicerequest.h"

#include <QList>
#include <QMetaType>
#include <QUrl>

// Asks the HTTP service to GET a URL ("get"); the answer is an HttpResponse.
class HttpGetRequest : public ServiceRequest
{
    Q_OBJECT
    Q_PROPERTY(QUrl url READ url WRITE setUrl)

public:
    Q_INVOKABLE explicit HttpGetRequest(QObject *parent = nullptr);

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url) { m_url = url; }

private:
    QUrl m_url;
};

Q_DECLARE_METATYPE(QList<HttpGetRequest *>)
