#include "handheldengine.h"

#include <QList>

QByteArray HandheldEngine::onReceived(const QByteArray &bytes)
{
    QByteArray answers;
    for (char c : bytes) {
        if (c != '\n') {
            if (m_line.size() >= MaxLineLength)
                m_overlong = true;
            else
                m_line.append(c);
            continue;
        }
        QByteArray line = m_line;
        const bool overlong = m_overlong;
        m_line.clear();
        m_overlong = false;
        if (overlong)
            continue;
        if (line.endsWith('\r'))
            line.chop(1);
        ++m_answered;
        if (line == "ESN?")
            answers += "ESN " + m_esn.toLatin1() + (m_bootMode ? " BOOT" : "") + "\r\n";
        else
            answers += "ERR " + line + "\r\n";
    }
    return answers;
}

QString HandheldEngine::esnFromAnswer(const QByteArray &line)
{
    QByteArray text = line.trimmed();
    if (!text.startsWith("ESN ") || text.size() < 5)
        return QString();
    return QString::fromLatin1(text.mid(4).split(' ').value(0));
}
