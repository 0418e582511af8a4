#include "tools/simulators/multicastdevicesimulator.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QThread>
#include <QUdpSocket>

MulticastDeviceSimulator::MulticastDeviceSimulator(const QHostAddress &group, quint16 port,
                                                   const QHostAddress &deviceAddress, QObject *parent)
    : QObject(parent), m_groupSocket(new QUdpSocket(this)), m_ownSocket(new QUdpSocket(this)), m_group(group),
      m_port(port), m_deviceAddress(deviceAddress)
{
    // The device's own address, for its unicast answers and as the source of everything it sends.
    if (!m_ownSocket->bind(deviceAddress, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        m_error = QStringLiteral("bind to %1 port %2: %3")
                      .arg(deviceAddress.toString())
                      .arg(port)
                      .arg(m_ownSocket->errorString());
        return;
    }
    // Its membership, on the interface that carries its own address.
    QNetworkInterface interface;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &candidate : interfaces) {
        for (const QNetworkAddressEntry &entry : candidate.addressEntries()) {
            // 127.0.0.2 is not listed on lo, but lies in its 127.0.0.0/8.
            if (entry.ip().isEqual(deviceAddress, QHostAddress::TolerantConversion)
                || (deviceAddress.protocol() == QAbstractSocket::IPv4Protocol
                    && entry.ip().protocol() == QAbstractSocket::IPv4Protocol
                    && deviceAddress.isInSubnet(entry.ip(), entry.prefixLength()))) {
                interface = candidate;
            }
        }
    }
    if (!interface.isValid()) {
        m_error = QStringLiteral("no interface carries %1").arg(deviceAddress.toString());
        return;
    }
    QHostAddress bindGroup = group;
    if (group.protocol() == QAbstractSocket::IPv6Protocol)
        bindGroup.setScopeId(interface.name());
    if (!m_groupSocket->bind(bindGroup, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)
        || !m_groupSocket->joinMulticastGroup(bindGroup, interface)) {
        m_error = QStringLiteral("join %1 port %2 on %3: %4")
                      .arg(group.toString())
                      .arg(port)
                      .arg(interface.name(), m_groupSocket->errorString());
        return;
    }
    if (group.protocol() == QAbstractSocket::IPv4Protocol)
        m_ownSocket->setMulticastInterface(interface);
    connect(m_groupSocket, &QUdpSocket::readyRead, this, &MulticastDeviceSimulator::readGroup);
}

MulticastDeviceSimulator::~MulticastDeviceSimulator() = default;

void MulticastDeviceSimulator::readGroup()
{
    while (m_groupSocket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_groupSocket->receiveDatagram();
        if (!datagram.isValid())
            break;
        // What the device itself sent to the group comes back to its own membership.
        if (datagram.senderAddress().isEqual(m_deviceAddress, QHostAddress::TolerantConversion)
            && datagram.senderPort() == m_port) {
            continue;
        }
        m_datagrams.append(datagram.data());
        m_lastSender = datagram.senderAddress();
        m_lastSenderPort = quint16(datagram.senderPort());
        emit datagramReceived(datagram.data());
        if (m_responder) {
            const QByteArray answer = m_responder(datagram.data());
            if (!answer.isEmpty()) {
                if (m_answerTo == AnswerGroup)
                    sendToGroup(answer);
                else
                    sendToSender(answer);
            }
        }
    }
}

void MulticastDeviceSimulator::send(const QByteArray &data, const QHostAddress &to, quint16 port)
{
    m_ownSocket->writeDatagram(data, to, port);
}

void MulticastDeviceSimulator::sendToGroup(const QByteArray &data)
{
    QHostAddress group = m_group;
    if (group.protocol() == QAbstractSocket::IPv6Protocol)
        group.setScopeId(m_deviceAddress.scopeId());
    send(data, group, m_port);
}

void MulticastDeviceSimulator::sendToSender(const QByteArray &data)
{
    send(data, m_lastSender, m_lastSenderPort);
}

QByteArray MulticastDeviceSimulator::received() const
{
    QByteArray all;
    for (const QByteArray &datagram : m_datagrams)
        all.append(datagram);
    return all;
}

bool MulticastDeviceSimulator::waitForDatagrams(int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (m_datagrams.size() < count) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

quint16 MulticastDeviceSimulator::freePort(const QHostAddress &address)
{
    QUdpSocket probe;
    if (!probe.bind(address, 0))
        return 0;
    return probe.localPort();
}
