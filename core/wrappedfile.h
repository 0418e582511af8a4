#pragma once

#include "core/statusresult.h"

#include <QByteArray>
#include <QIODevice>
#include <QPointer>

// A read-only stream made of a header, the data of a wrapped device and a footer, served as one.
// The raw file transfer puts a size before a file and an end marker after it; the HTTP upload puts
// a multipart header and footer around a file or a buffer. The stream can be rewound (an upload
// body is read again when a request is resent).
class WrappedFile : public QIODevice
{
    Q_OBJECT
public:
    explicit WrappedFile(QObject *parent = nullptr);
    ~WrappedFile() override;

    // Ignored while the stream is open: the layout is fixed when it opens.
    void setHeader(const QByteArray &header);
    void setFooter(const QByteArray &footer);
    QByteArray header() const { return m_header; }
    QByteArray footer() const { return m_footer; }

    // A random-access device gives its own size; otherwise `size` is taken when positive.
    // A device without a parent becomes a child of the stream.
    StatusResult setDevice(QIODevice *device, qint64 size);
    QIODevice *wrappedDevice() const { return m_device.data(); }
    // While open, the sizes fixed when it opened (a file that grows or shrinks meanwhile does not
    // move the footer); while closed, the wrapped device's current size.
    qint64 wrappedFileSize() const;

    bool open(OpenMode mode) override;
    void close() override;
    qint64 size() const override;
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private slots:
    void onDeviceDestroyed();

private:
    bool positionDevice();
    void reportNullDevice();

    QByteArray m_header;
    QByteArray m_footer;
    QPointer<QIODevice> m_device;
    qint64 m_wrappedSize = 0;
    qint64 m_readPos = 0;
    // Where the data and the footer start, fixed by open().
    qint64 m_dataStart = 0;
    qint64 m_footerStart = 0;
    qint64 m_end = 0;
};
