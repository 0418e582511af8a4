#pragma once

#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QSharedData>
#include <QString>
#include <QStringList>
#include <QVariant>

class LogItemData : public QSharedData
{
public:
    QtMsgType type = QtDebugMsg;
    QString message;
    QDateTime timestamp;
    QDate datestamp;
    QString errorCodes;
    bool shownOnTerminal = false;
};

// One log record. Implicitly shared, so lists of records are cheap to hand around.
class LogItem
{
public:
    LogItem();
    LogItem(QtMsgType type, const QString &message, const QStringList &errorCodes = QStringList());
    // For callers that supply the clock reading themselves (tests, replays).
    LogItem(QtMsgType type, const QString &message, const QStringList &errorCodes, const QDateTime &when);

    QtMsgType type() const { return d->type; }
    QString message() const { return d->message; }
    QDateTime timestamp() const { return d->timestamp; }
    QDate datestamp() const { return d->datestamp; }
    QString errorCodes() const { return d->errorCodes; }
    // Set by the store for a record it handed to the process's own message output (stderr)
    // because nothing listened yet; the console writer's replay leaves such records out.
    bool wasShownOnTerminal() const { return d->shownOnTerminal; }
    void setShownOnTerminal(bool shown) { d->shownOnTerminal = shown; }

    QString toString() const;
    QVariant toVariant() const;

    static QString levelWord(int type);

private:
    QSharedDataPointer<LogItemData> d;
};

Q_DECLARE_METATYPE(LogItem)
