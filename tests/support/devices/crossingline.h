#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>

#include <functional>

class XModemEngine;

// What the program writes reaches a receiving XModemEngine as it does on a line where the
// engine's repeated request crosses packet 1 (XModemFaults::crossRequestAt): the request goes to
// the program at once, and the rest of the packet reaches the engine only `lineMs` later, then
// whatever the program wrote meanwhile, one write at a time, each answered on its own. Without a
// crossing due, a write is answered at once. For links whose answers come from one responder
// call per write (memory, pty, TCP, multicast simulators); thread-safe. The late answers are sent
// from the thread that made the CrossingLine, and none after it has gone.
class CrossingLine
{
public:
    using Send = std::function<void(const QByteArray &)>;

    CrossingLine(XModemEngine *engine, Send sendToProgram, int lineMs);

    // The responder: the answer to send now.
    QByteArray onWritten(const QByteArray &bytes);

private:
    void deliverNext();

    XModemEngine *m_engine;
    Send m_send;
    QObject m_timers;
    int m_lineMs;
    QMutex m_mutex;
    QList<QByteArray> m_late;
};
