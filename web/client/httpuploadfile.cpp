/*
 * Builds a multipart/form-data body around a file or a byte array without copying the content into
 * the form text. Both constructors pass their device to setup(), which writes the text fields and
 * the file part's head into the wrapper's header and the closing boundary into its footer. One
 * boundary, made once for each object, has to appear in the header, the footer and what
 * multiPartBoundary() returns, or the server can't split the parts. Construction reports no
 * failure: openForUpload() has to be called before reading, and it is where a missing or
 * unreadable file is reported.
 */
#include "web/client/httpuploadfile.h"

#include "core/errorprovider.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

HttpUploadFile::HttpUploadFile(const QByteArray &data, const QString &fileName, const QString &fileVariable,
                               const QVariantMap &params, QObject *parent)
    : WrappedFile(parent)
{
    auto *buffer = new QBuffer(this);
    // QBuffer takes new data only while it is closed, so this comes before anything opens the
    // body.
    buffer->setData(data);
    setup(buffer, fileName, fileVariable, params);
}

// m_isFile stays false in the other constructor; here it makes openForUpload() check the path and
// name it in errors.
HttpUploadFile::HttpUploadFile(const QString &fileName, const QString &fileVariable, const QVariantMap &params,
                               QObject *parent)
    : WrappedFile(parent), m_path(fileName), m_isFile(true)
{
    setup(new QFile(fileName, this), fileName, fileVariable, params);
}

QString HttpUploadFile::makeBoundary()
{
    // Leading zeros of the number are not written, so the result is 31 to 46 characters long,
    // within the 70 that multipart allows.
    return QString(30, QLatin1Char('-')) + QString::number(QRandomGenerator::global()->generate64(), 16);
}

QByteArray HttpUploadFile::quotedName(const QString &name)
{
    // Header text is Latin-1 here, so characters outside it are lost; a"b.txt becomes a%22b.txt. A
    // percent sign passes unchanged.
    return name.toLatin1().replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
}

void HttpUploadFile::setup(QIODevice *device, const QString &fileName, const QString &fileVariable,
                           const QVariantMap &params)
{
    // Only the last path component is sent, so /tmp/a.txt goes out as a.txt and the local folders
    // stay private.
    m_fileName = QFileInfo(fileName).fileName();
    m_boundary = makeBoundary();
    const QByteArray boundary = m_boundary.toLatin1();
    // Each field below ends by opening the next part, so with no fields the file part still
    // follows this first boundary directly.
    QList<QByteArray> lines{"--" + boundary};
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        QByteArray value = it.value().toString().toUtf8();
        // The value ends at its first zero byte: the five bytes a, b, 0, c, d are sent as ab. A
        // variant with no string form gives an empty value, but its part is still sent.
        value = value.left(value.indexOf('\0') < 0 ? value.size() : value.indexOf('\0'));
        lines << "Content-Disposition: form-data; name=\"" + quotedName(it.key()) + '"' << QByteArray() << value
              << "--" + boundary;
    }
    lines << "Content-Disposition: form-data; name=\"" + quotedName(fileVariable) + "\"; filename=\""
            + quotedName(m_fileName) + '"'
          << "Content-Type: application/octet-stream";
    // The first line break ends the Content-Type line and the second makes the blank line after
    // which the file's bytes begin.
    setHeader(lines.join("\r\n") + "\r\n\r\n");
    // The leading line break belongs to the boundary, not to the file, so the receiver gets the
    // content without an extra line end. The footer is the boundary's length plus 10 bytes.
    setFooter("\r\n--" + boundary + "--\r\n\r\n");
    // A missing file wraps as empty; openForUpload refuses it.
    setDevice(device, -1);
}

StatusResult HttpUploadFile::openForUpload()
{
    // Reported as the response's own: the upload's errors all come from there.
    const QString source = QStringLiteral("HttpFileTransferResponse");
    // The path is looked at again at this point, so a file deleted since construction is caught
    // too. A folder also fails here with CGN_008, while a link to a regular file passes.
    if (m_isFile && !QFileInfo(m_path).isFile())
        return ErrorProvider::Helper().Warning(QStringLiteral("CGN_008"), source, {m_path});
    // A buffer has no path, so its error names the file name sent to the server instead.
    if (!open(QIODevice::ReadOnly))
        return ErrorProvider::Helper().Warning(QStringLiteral("CGN_009"), source, {m_isFile ? m_path : m_fileName});
    return ErrorProvider::Helper().Success();
}
