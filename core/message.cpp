/*
 * Takes the type name lazily, since during construction metaObject() would still report Message.
 */
#include "core/message.h"

Message::Message(const QString &source, QObject *parent) : QObject(parent), m_source(source) { }

QString Message::typeName() const
{
    if (m_typeName.isNull())
        m_typeName = QString::fromLatin1(metaObject()->className());
    return m_typeName;
}
