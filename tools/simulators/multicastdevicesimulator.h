#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QUdpSocket;

// A simulated network device that talks UDP through a multicast group, for MulticastDevice
// tests inside the private network namespace (tests/support/privatenetwork.h) only. It
// joins the group through its own interface address (127.0.0.2 on lo, or the device end of the
// veth pair), records every datagram the program sends to the group, and answers either the
// sender by unicast or the whole group, as devices of both kinds do. Lives on the creating
// thread; waitFor...() spin its event loop.
class MulticastDeviceSimulator : public QObject
{
    Q_OBJECT
public:
    enum AnswerTo { AnswerSender, AnswerGroup };
    Q_ENUM(AnswerTo)

    // Given one datagram, returns the answer (empty: none).
    using Responder = std::function<QByteArray(const QByteArray &datagram)>;

    MulticastDeviceSimulator(const QHostAddress &group, quint16 port, const QHostAddress &deviceAddress,
                             QObject *parent = nullptr);
    ~MulticastDeviceSimulator() override;

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    void setAnswerTo(AnswerTo answerTo) { m_answerTo = answerTo; }
    void setResponder(Responder responder) { m_responder = std::move(responder); }

    // Sends one datagram (it may be empty) to the group, or to the program that sent last.
    void sendToGroup(const QByteArray &data);
    void sendToSender(const QByteArray &data);

    QList<QByteArray> datagrams() const { return m_datagrams; }
    QByteArray received() const;
    QHostAddress lastSender() const { return m_lastSender; }
    quint16 lastSenderPort() const { return m_lastSenderPort; }
    bool waitForDatagrams(int count, int timeoutMs = 10000) const;

    // A UDP port free on the address, for the program and the simulator to share.
    static quint16 freePort(const QHostAddress &address);

signals:
    void datagramReceived(const QByteArray &data);

private:
    void readGroup();
    void send(const QByteArray &data, const QHostAddress &to, quint16 port);

    QUdpSocket *m_groupSocket = nullptr;
    QUdpSocket *m_ownSocket = nullptr;
    QHostAddress m_group;
    quint16 m_port = 0;
    QHostAddress m_deviceAddress;
    QString m_error;
    AnswerTo m_answerTo = AnswerSender;
    Responder m_responder;
    QList<QByteArray> m_datagrams;
    QHostAddress m_lastSender;
    quint16 m_lastSenderPort = 0;
};
