/*
 * Splits patterns and request paths with the same getTokens(), so that matching is a comparison
 * token by token. The constructor notes the position of each {name}; matches() lets any token pass
 * there, and routeVariableIndex() gives that position for reading the value.
 */
#include "web/server/httproute.h"

#include <QtDebug>

HttpRoute::HttpRoute(const QString &name, const QString &routeString, QObject *parent)
    : QObject(parent), m_name(name), m_routeString(routeString), m_routeTokens(getTokens(routeString))
{
    for (int i = 0; i < m_routeTokens.size(); ++i) {
        const QString &token = m_routeTokens.at(i);
        // "device/{id}" stores id at 1. A repeated name overwrites its earlier position, so in
        // "{a}/{a}" the first token must equal "{a}" literally.
        if (token.size() >= 2 && token.startsWith(QLatin1Char('{')) && token.endsWith(QLatin1Char('}')))
            m_variables.insert(token.mid(1, token.size() - 2), i);
    }
}

QStringList HttpRoute::getTokens(const QString &text)
{
    QString path = text;
    const int scheme = path.indexOf(QLatin1String("://"));
    if (scheme >= 0)
        path = path.mid(scheme + 3);
    const int query = path.indexOf(QLatin1Char('?'));
    if (query >= 0)
        path = path.left(query);
    if (path.startsWith(QLatin1Char('/')))
        path = path.mid(1);
    // "/device/list?x=1" gives "device" and "list"; an empty text gives one empty token, not an
    // empty list.
    return path.split(QLatin1Char('/'), Qt::KeepEmptyParts, Qt::CaseSensitive);
}

bool HttpRoute::isVariableAt(int position) const
{
    const QString &token = m_routeTokens.at(position);
    return token.startsWith(QLatin1Char('{')) && m_variables.value(token.mid(1, token.size() - 2), -1) == position;
}

bool HttpRoute::matches(const QStringList &requestTokens) const
{
    if (requestTokens.isEmpty())
        qWarning() << "HttpRoute::matches: empty route tokens for:" << m_routeString;
    if (requestTokens.size() != m_routeTokens.size())
        return false;
    for (int i = 0; i < m_routeTokens.size(); ++i) {
        if (!isVariableAt(i) && m_routeTokens.at(i) != requestTokens.at(i))
            return false;
    }
    return true;
}
