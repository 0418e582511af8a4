/*
 * Filters messages by type name and source, and hands the matches to whatever is connected to
 * route().
 */
#include "core/messagerouter.h"

MessageRouter::MessageRouter(const QString &forType, const QString &forSource, QObject *observer, QObject *parent)
    : QObject(parent), m_forType(forType), m_forSource(forSource), m_observer(observer)
{
    // Messages travel through queued connections as plain object pointers.
    qRegisterMetaType<Message *>("Message*");
    // Deletion waits for the event loop: until then send() still emits, though observer() already
    // returns null.
    if (observer)
        connect(observer, &QObject::destroyed, this, &QObject::deleteLater);
}

bool MessageRouter::send(Message *message)
{
    if (!message)
        return false;
    if (!m_forType.isNull() && m_forType != message->typeName())
        return false;
    if (!m_forSource.isNull() && m_forSource != message->source())
        return false;
    emit route(message);
    return true;
}
