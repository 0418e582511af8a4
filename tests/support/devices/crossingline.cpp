/*
 * Splits a write at the crossing offset, answers the first part at once and queues the rest for
 * timed delivery.
 */
#include "tests/support/devices/crossingline.h"

#include "tools/simulators/xmodemengine.h"

#include <QMutexLocker>
#include <QTimer>

CrossingLine::CrossingLine(XModemEngine *engine, Send sendToProgram, int lineMs)
    : m_engine(engine), m_send(std::move(sendToProgram)), m_lineMs(lineMs)
{
}

QByteArray CrossingLine::onWritten(const QByteArray &bytes)
{
    QMutexLocker lock(&m_mutex);
    if (!m_late.isEmpty()) {
        // The line is still busy with what came before: this follows it.
        m_late.append(bytes);
        return QByteArray();
    }
    const int crossing = m_engine->crossingOffset(bytes);
    if (crossing < 0)
        return m_engine->onReceived(bytes);
    m_late.append(bytes.mid(crossing));
    const QByteArray early = m_engine->onReceived(bytes.left(crossing));
    // The write may come from another thread, so the timer is started through the event loop of
    // the thread that owns m_timers.
    QMetaObject::invokeMethod(
        &m_timers, [this] { QTimer::singleShot(m_lineMs, &m_timers, [this] { deliverNext(); }); },
        Qt::QueuedConnection);
    return early;
}

void CrossingLine::deliverNext()
{
    QByteArray answer;
    bool more;
    {
        QMutexLocker lock(&m_mutex);
        if (m_late.isEmpty())
            return;
        answer = m_engine->onReceived(m_late.takeFirst());
        more = !m_late.isEmpty();
    }
    // Sent after the lock is released, because m_send may lead straight back into onWritten and
    // the mutex is not recursive.
    if (!answer.isEmpty())
        m_send(answer);
    if (more)
        QTimer::singleShot(m_lineMs, &m_timers, [this] { deliverNext(); });
}
