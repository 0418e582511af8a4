#pragma once

#include <QObject>
#include <QString>

// A notification published on the service bus. The sender creates it as its own child and keeps
// it alive: observers receive it later, from the event loop, and neither keep nor delete it.
class Message : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString source READ source)

public:
    explicit Message(const QString &source, QObject *parent = nullptr);

    QString source() const { return m_source; }
    // The class name of the most derived class unless setTypeName chose another.
    Q_INVOKABLE QString typeName() const;
    void setTypeName(const QString &typeName) { m_typeName = typeName; }

private:
    QString m_source;
    mutable QString m_typeName;
};
