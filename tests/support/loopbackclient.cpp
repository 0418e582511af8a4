/*
 * Drives a QTcpSocket by hand: exchange() connects, writes and collects, while pumpUntil()
 * processes events between checks of a condition. One timer, started before the connect, runs
 * through all the waits, so the time limit covers the whole exchange and not each phase. The other
 * functions build a request for exchange() or cut up what it returned.
 */
#include "tests/support/loopbackclient.h"
#include "tests/support/testtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

#include <functional>

namespace LoopbackClient {

namespace {
bool pumpUntil(const std::function<bool()> &done, QElapsedTimer &timer, int timeoutMs)
{
    // The condition is tested before the clock, so one that already holds succeeds even when the
    // time is used up.
    while (!done()) {
        if (timer.elapsed() > TestTime::ms(timeoutMs))
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}
}

QByteArray exchange(quint16 port, const QByteArray &request, bool byteByByte, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QTcpSocket socket;
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    // A refused connection ends this wait too, since the socket falls back to the unconnected
    // state; the reply is then empty without waiting out the time.
    if (!pumpUntil(
            [&] {
                return socket.state() == QAbstractSocket::ConnectedState
                    || socket.state() == QAbstractSocket::UnconnectedState;
            },
            timer, timeoutMs))
        return QByteArray();
    QByteArray reply;
    const int chunk = byteByByte ? 1 : qMax(1, request.size());
    for (int i = 0; i < request.size() && socket.state() == QAbstractSocket::ConnectedState; i += chunk) {
        socket.write(request.mid(i, chunk));
        socket.flush();
        if (byteByByte)
            pumpUntil([&] { return socket.bytesToWrite() == 0; }, timer, timeoutMs);
        // A server may answer before it has the whole request, so the reply is gathered between
        // writes as well.
        reply += socket.readAll();
    }
    // A server that keeps the connection open makes this wait last until the limit; the bytes
    // received so far are still returned.
    pumpUntil(
        [&] {
            reply += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        timer, timeoutMs);
    reply += socket.readAll();
    return reply;
}

QByteArray get(quint16 port, const QString &target, const QByteArray &version)
{
    return exchange(port,
                    "GET " + target.toUtf8() + ' ' + version + "\r\nHost: 127.0.0.1:" + QByteArray::number(port)
                        + "\r\n\r\n");
}

QByteArray body(const QByteArray &reply)
{
    const int end = reply.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : reply.mid(end + 4);
}

QByteArray statusLine(const QByteArray &reply)
{
    return reply.left(reply.indexOf("\r\n"));
}

int openDescriptors()
{
    // QDir::System brings in sockets, pipes and devices, which QDir::Files alone leaves out.
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size();
}
}
