#pragma once

#include "core/servicerequest.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QUrl>
#include <QVariantMap>

// Asks the HTTP service to POST a form ("post"); the answer is an HttpResponse. The fields are
// sent in the order of their names, form-encoded as UTF-8.
class HttpPostRequest : public ServiceRequest
{
    Q_OBJECT
    Q_PROPERTY(QUrl url READ url WRITE setUrl)
    Q_PROPERTY(QVariantMap params READ params WRITE setParams)

public:
    Q_INVOKABLE explicit HttpPostRequest(QObject *parent = nullptr);

    QUrl url() const { return m_url; }
    void setUrl(const QUrl &url) { m_url = url; }
    QVariantMap params() const { return m_params; }
    void setParams(const QVariantMap &params) { m_params = params; }
    Q_INVOKABLE void setParam(const QString &name, const QVariant &value) { m_params.insert(name, value); }

    // The body: name=value pairs joined by "&", each percent-encoded from UTF-8 with "+" for a
    // blank, so that "&", "=", "+" and "%" in JSON or error texts arrive as they were.
    static QByteArray formBody(const QVariantMap &params);

private:
    QUrl m_url;
    QVariantMap m_params;
};

Q_DECLARE_METATYPE(QList<HttpPostRequest *>)
