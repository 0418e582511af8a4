#pragma once

#include "core/servicerequest.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

// Asks the HTTP service to post a file, or bytes held in memory, as the file part of a
// multipart form. It lives in the application core, beside the bus it travels on, because the
// logging service builds one to upload logs and the core may not depend on the web library;
// the HTTP service that answers it includes it from here.
class HttpUploadRequest : public ServiceRequest
{
    Q_OBJECT
    Q_PROPERTY(QString url READ url WRITE setUrl)
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName)
    Q_PROPERTY(QByteArray data READ data WRITE setData)
    Q_PROPERTY(QString fileVariable READ fileVariable WRITE setFileVariable)
    Q_PROPERTY(QVariantMap params READ params WRITE setParams)

public:
    Q_INVOKABLE explicit HttpUploadRequest(QObject *parent = nullptr);

    QString url() const { return m_url; }
    // With in-memory data, the name under which the data is sent; otherwise also the path of
    // the file that is read and sent.
    QString fileName() const { return m_fileName; }
    // While not null these bytes are sent and no file is read; empty but not null counts as data.
    QByteArray data() const { return m_data; }
    // The form field name of the file part.
    QString fileVariable() const { return m_fileVariable; }
    // Further form fields, name to value.
    QVariantMap params() const { return m_params; }

    void setUrl(const QString &url) { m_url = url; }
    void setFileName(const QString &fileName) { m_fileName = fileName; }
    void setData(const QByteArray &data) { m_data = data; }
    void setFileVariable(const QString &fileVariable) { m_fileVariable = fileVariable; }
    void setParams(const QVariantMap &params) { m_params = params; }
    Q_INVOKABLE void setParam(const QString &name, const QVariant &value) { m_params.insert(name, value); }

private:
    QString m_url;
    QString m_fileName;
    QByteArray m_data;
    QString m_fileVariable;
    QVariantMap m_params;
};

Q_DECLARE_METATYPE(QList<HttpUploadRequest *>)
