#pragma once

#include "core/statusresult.h"
#include "core/wrappedfile.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

// The body of a multipart upload, served on demand: the header with the form fields and the
// file part's head, the file's or buffer's bytes, then the closing boundary.
class HttpUploadFile : public WrappedFile
{
    Q_OBJECT

public:
    // The bytes, sent under the last component of fileName.
    HttpUploadFile(const QByteArray &data, const QString &fileName, const QString &fileVariable,
                   const QVariantMap &params, QObject *parent = nullptr);
    // The file at fileName.
    HttpUploadFile(const QString &fileName, const QString &fileVariable, const QVariantMap &params,
                   QObject *parent = nullptr);

    QString multiPartBoundary() const { return m_boundary; }
    // Opens the body for reading, the file read-only: "CGN_008" when it does not exist, "CGN_009"
    // when it cannot be read.
    StatusResult openForUpload();

    // 30 dashes and 64 random bits in lower-case hex: a boundary that neither repeats between
    // uploads nor can be guessed into a body.
    static QString makeBoundary();
    // A name as it goes between the quote marks of a part header: a quote mark or a line break
    // would end the header early, so they are written %22, %0D and %0A as browsers do.
    static QByteArray quotedName(const QString &name);

private:
    void setup(QIODevice *device, const QString &fileName, const QString &fileVariable, const QVariantMap &params);

    QString m_path;
    bool m_isFile = false;
    QString m_fileName;
    QString m_boundary;
};
