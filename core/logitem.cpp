#include "core/logitem.h"

#include <QVariantMap>

LogItem::LogItem() : d(new LogItemData) { }

LogItem::LogItem(QtMsgType type, const QString &message, const QStringList &errorCodes)
    : LogItem(type, message, errorCodes, QDateTime::currentDateTime())
{
}

LogItem::LogItem(QtMsgType type, const QString &message, const QStringList &errorCodes, const QDateTime &when)
    : d(new LogItemData)
{
    d->type = type;
    d->message = message;
    // Date and time come from one reading of the clock, so a record made at midnight never
    // carries the next day's date with the previous day's time.
    d->timestamp = when;
    d->datestamp = when.date();
    d->errorCodes = errorCodes.join(QLatin1Char(';'));
}

QString LogItem::levelWord(int type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("DEBUG");
    case QtWarningMsg:
        return QStringLiteral("WARN");
    case QtCriticalMsg:
        return QStringLiteral("CRITICAL");
    case QtFatalMsg:
        return QStringLiteral("FATAL");
    default:
        return QStringLiteral("UNKNOWN");
    }
}

QString LogItem::toString() const
{
    // Built by concatenation: a message holding "%1" is never taken for a placeholder.
    QString line = QLatin1Char('[') + d->datestamp.toString(QStringLiteral("MM/dd/yy")) + QStringLiteral("] [")
        + d->timestamp.toString(QStringLiteral("hh:mm:ss:zzz")) + QStringLiteral("] [") + levelWord(d->type)
        + QStringLiteral("]: ");
    if (d->errorCodes.isEmpty())
        line += d->message;
    else
        line += QLatin1Char('(') + d->message + QStringLiteral(") ") + d->errorCodes;
    line += QStringLiteral("\r\n");
    return line;
}

QVariant LogItem::toVariant() const
{
    QVariantMap map;
    map.insert(QStringLiteral("datestamp"), d->datestamp);
    map.insert(QStringLiteral("timestamp"), d->timestamp);
    map.insert(QStringLiteral("type"), levelWord(d->type));
    map.insert(QStringLiteral("message"), d->message);
    map.insert(QStringLiteral("errorCodes"), d->errorCodes);
    return map;
}
