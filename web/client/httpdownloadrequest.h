#pragma once

#include "core/servicerequest.h"

#include <QList>
#include <QMetaType>
#include <QString>

// Asks the HTTP service to fetch a URL into a file ("downloadFile"); the answer is an
// HttpFileTransferResponse. The file is replaced only by a complete download.
class HttpDownloadRequest : public ServiceRequest
{
    Q_OBJECT
    Q_PROPERTY(QString url READ url WRITE setUrl)
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName)

public:
    Q_INVOKABLE explicit HttpDownloadRequest(QObject *parent = nullptr);

    QString url() const { return m_url; }
    void setUrl(const QString &url) { m_url = url; }
    QString fileName() const { return m_fileName; }
    void setFileName(const QString &fileName) { m_fileName = fileName; }

private:
    QString m_url;
    QString m_fileName;
};

Q_DECLARE_METATYPE(QList<HttpDownloadRequest *>)
