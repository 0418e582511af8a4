#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <functional>

class QTcpSocket;

// A web server on 127.0.0.1 that drips: once a request (head and body) has arrived, it answers
// with a head announcing DripLength bytes and sends them a byte per interval, for ever unless
// told to complete. It sees which of its dripping connections the client closed. A request the
// test's `answer` gives a reply for (a whole HTTP answer) gets that instead, on a connection that
// stays open for the next request.
class DripServer : public QObject
{
public:
    static constexpr int DripLength = 1000000;
    using Answer = std::function<QByteArray(const QByteArray &path, const QByteArray &body)>;

    explicit DripServer(int intervalMs, Answer answer = Answer());

    quint16 port() const { return m_server.serverPort(); }
    QString host() const;
    QString url(const QString &path) const;

    // Connections that were dripped to, those still dripping, and those the client closed while
    // they dripped.
    int drips() const { return m_drips; }
    int dripping() const { return m_dripping.size(); }
    int closedByClient() const { return m_closedByClient; }
    // Sends the rest of every dripping body and closes: the server completes what it began.
    void completeAll();
    // Completed connections that have ended since: all of their body sent and closed, or cut by
    // the client.
    int completedAndEnded() const { return m_completedAndEnded; }

    // A whole answer with a length.
    static QByteArray reply(const QByteArray &status, const QByteArray &contentType, const QByteArray &body);

private:
    struct Drip
    {
        QTcpSocket *socket;
        int sent;
    };

    void accept();
    void readRequest(QTcpSocket *socket);
    void startDrip(QTcpSocket *socket);
    void drip();
    void forget(QTcpSocket *socket, bool closedByClient);

    QTcpServer m_server;
    QTimer m_timer;
    Answer m_answer;
    QList<Drip> m_dripping;
    QList<QTcpSocket *> m_completing;
    int m_completedAndEnded = 0;
    int m_drips = 0;
    int m_closedByClient = 0;
};
