#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

// A named path pattern of the loopback server ("device/list", "transaction/{transactionId}/start").
// A token written as {name} is a variable that matches any one path token, an empty one included.
class HttpRoute : public QObject
{
    Q_OBJECT

public:
    HttpRoute(const QString &name, const QString &routeString, QObject *parent = nullptr);

    // The path of a text as route tokens: anything up to "://" and from "?" on is dropped, then
    // one leading "/", and the rest is split at every "/", empty parts kept.
    static QStringList getTokens(const QString &text);

    QString name() const { return m_name; }
    QString routeString() const { return m_routeString; }
    QStringList routeTokens() const { return m_routeTokens; }
    QStringList routeVariables() const { return m_variables.keys(); }
    // The token position of the variable, or -1.
    int routeVariableIndex(const QString &variable) const { return m_variables.value(variable, -1); }

    // Same number of tokens, and every token that is not a variable equal, letter case included.
    bool matches(const QStringList &requestTokens) const;
    bool matches(const QString &text) const { return matches(getTokens(text)); }

private:
    // A repeated variable name counts only at its last position.
    bool isVariableAt(int position) const;

    QString m_name;
    QString m_routeString;
    QStringList m_routeTokens;
    QHash<QString, int> m_variables;
};
