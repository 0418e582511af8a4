#pragma once

#include "core/statusresult.h"

#include <QByteArray>
#include <QIODevice>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

// The transport that every device link derives from. It owns one link object (made by the
// subclass on first use), opens and closes it through an end-point text, collects what the link
// delivers in a receive buffer, and hands that buffer out through read operations that never wait.
// Lives on the GUI thread; link notifications arrive queued.
class Device : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ isOpen)
    Q_PROPERTY(bool isClosing READ isClosing)
    Q_PROPERTY(QString endPoint READ endPoint)
    Q_PROPERTY(qint64 bytesInBuffer READ bytesInBuffer)
    Q_PROPERTY(bool deleteOnClose READ deleteOnClose WRITE setDeleteOnClose)

public:
    explicit Device(QObject *parent = nullptr);
    ~Device() override;

    bool isOpen() const { return m_isOpen; }
    bool isClosing() const { return m_isClosing; }
    QString endPoint() const { return m_endPoint; }
    qint64 bytesInBuffer() const { return m_buffer.size(); }
    bool deleteOnClose() const { return m_deleteOnClose; }
    void setDeleteOnClose(bool deleteOnClose) { m_deleteOnClose = deleteOnClose; }

    Q_INVOKABLE StatusResult open(const QString &endPoint);
    Q_INVOKABLE StatusResult close();

    Q_INVOKABLE void write(const QString &text);
    void write(const QByteArray &data);

    Q_INVOKABLE QString readUntilTag(const QString &tag, bool includeTag = false);
    Q_INVOKABLE QByteArray readUntilTag(const QByteArray &tag, bool includeTag = false);
    Q_INVOKABLE QByteArray readUntilTagOrAll(const QByteArray &tag, bool includeTag = false);
    Q_INVOKABLE QString readStringWithPattern(const QString &pattern);
    Q_INVOKABLE QStringList readStringCapturesWithPattern(const QString &pattern);
    Q_INVOKABLE QByteArray readAll();
    Q_INVOKABLE QByteArray readWithLength(qint64 length);
    Q_INVOKABLE QByteArray peekBuffer();
    Q_INVOKABLE QString peekBufferString();
    Q_INVOKABLE void flushBuffer();

    // The link's rate in bits per second where it has one (a serial line), else 0: how long a
    // number of bytes at least takes to reach the other side.
    virtual int lineRate() const { return 0; }
    // When bytes last arrived from the link and last went to it (CLOCK_MONOTONIC ns, 0: never):
    // what took less than the line needs to cross it cannot answer what went.
    virtual qint64 lastArrivalNs() const { return m_lastArrivalNs; }
    virtual qint64 lastDepartureNs() const { return m_lastDepartureNs; }

signals:
    void pushedBuffer();
    void wrote(int count);
    void opened();
    void closed();
    void errorOccurred(const StatusResult &result);

protected:
    QIODevice *device();
    // The link if one exists, without making one (for destructors and error paths).
    QIODevice *existingDevice() const { return m_link.data(); }
    void pushDataToBuffer(const QByteArray &data);
    void reportError(const StatusResult &result, bool close);

    virtual QIODevice *createDevice() = 0;
    virtual void connectDeviceSignals(QIODevice *link);
    virtual bool openIsAsyncronous() = 0;
    // True when the subclass calls closeFinished() itself once its link has wound down (a drain
    // of written bytes, an I/O thread that ends); by default a close is as asynchronous as an open.
    virtual bool closeIsAsynchronous() { return openIsAsyncronous(); }
    // True when the link object serves every open of the device and keeps what was set on it;
    // by default each open after a close makes a new one.
    virtual bool linkOutlivesClose() const { return false; }
    virtual StatusResult handleOpen(const QString &endPoint) = 0;
    virtual StatusResult handleClose() = 0;
    virtual QByteArray handleDeviceRead();
    virtual void handleDeviceWrite(const QByteArray &data);
    virtual qint64 getDeviceBytesAvailable();

protected slots:
    void closeFinished();
    void deviceAboutToClose();
    virtual void deviceReadyRead();
    virtual void deviceWrote(qint64 count);

private:
    // Text forms of the buffer stop at the first zero byte, as C strings do.
    static QString latin1Text(const QByteArray &bytes);
    bool takeMatch(const QString &pattern, QString *match, QStringList *captures);

    QPointer<QIODevice> m_link;
    QByteArray m_buffer;
    bool m_isOpen = false;
    bool m_isClosing = false;
    qint64 m_lastArrivalNs = 0;
    qint64 m_lastDepartureNs = 0;
    bool m_deleteOnClose = false;
    QString m_endPoint;
};
