#pragma once

#include "core/message.h"

#include <QObject>
#include <QPointer>
#include <QString>

// One subscription on the service bus: passes on the messages whose type name and source match
// its filters. A null filter matches everything; an empty one only an empty text. It ends with
// its observer.
class MessageRouter : public QObject
{
    Q_OBJECT

public:
    MessageRouter(const QString &forType, const QString &forSource, QObject *observer, QObject *parent = nullptr);

    QString forType() const { return m_forType; }
    QString forSource() const { return m_forSource; }
    QObject *observer() const { return m_observer.data(); }

    // Emits route() and answers true when the message passes both filters.
    bool send(Message *message);

signals:
    void route(Message *message);

private:
    QString m_forType;
    QString m_forSource;
    QPointer<QObject> m_observer;
};
