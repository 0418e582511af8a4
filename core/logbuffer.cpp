#include "core/logbuffer.h"

#include "core/logstore.h"

LogBuffer::LogBuffer(int maximumLines, qint64 maximumBytes)
    : m_maximumLines(qMax(1, maximumLines)), m_maximumBytes(qMax<qint64>(1, maximumBytes))
{
}

bool LogBuffer::hold(const LogItem &item)
{
    if (m_closed)
        return false;
    ++m_lines;
    m_items.append(item);
    m_bytes += LogStore::bytesOf(item);
    // The newest line stays, however long.
    while (m_items.size() - m_first > 1 && (m_items.size() - m_first > m_maximumLines || m_bytes > m_maximumBytes)) {
        m_bytes -= LogStore::bytesOf(m_items.at(m_first));
        m_items[m_first] = LogItem();
        ++m_first;
        ++m_dropped;
    }
    // Compacted once the gone part is as long as the kept one: linear in the lines held.
    if (m_first > 0 && m_first >= m_items.size() - m_first) {
        m_items.erase(m_items.begin(), m_items.begin() + m_first);
        m_first = 0;
    }
    return true;
}

QList<LogItem> LogBuffer::close()
{
    m_closed = true;
    QList<LogItem> kept = m_items.mid(m_first);
    m_items.clear();
    m_first = 0;
    m_bytes = 0;
    return kept;
}
