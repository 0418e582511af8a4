#pragma once

#include "transactions/model/transaction.h"

#include <QObject>
#include <QString>
#include <QStringList>

// One kind of file a device holds: its type name, the file names that belong to it, the
// transaction type that goes with it and, optionally, the size it is expected to have.
class DeviceFile : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString fileType READ fileType WRITE setFileType)
    Q_PROPERTY(QStringList fileNames READ fileNames WRITE setFileNames)
    Q_PROPERTY(Transaction::TransactionTypeEnum transactionType READ transactionType WRITE setTransactionType)
    Q_PROPERTY(bool hasExpectedSize READ hasExpectedSize)
    Q_PROPERTY(qint64 expectedSize READ expectedSize WRITE setExpectedSize)

public:
    explicit DeviceFile(QObject *parent = nullptr);

    // Null until set: a file whose type was never set cannot join a set, while an empty type can.
    QString fileType() const { return m_fileType; }
    QStringList fileNames() const { return m_fileNames; }
    Transaction::TransactionTypeEnum transactionType() const { return m_transactionType; }
    bool hasExpectedSize() const { return m_hasExpectedSize; }
    qint64 expectedSize() const { return m_expectedSize; }

    void setFileType(const QString &fileType) { m_fileType = fileType; }
    void setFileNames(const QStringList &fileNames) { m_fileNames = fileNames; }
    void setTransactionType(Transaction::TransactionTypeEnum transactionType) { m_transactionType = transactionType; }
    // A size below 1 means no expected size.
    void setExpectedSize(qint64 size);

    // Appends the name unless exactly that text is already listed.
    Q_INVOKABLE void addFileName(const QString &name);
    // Device file systems ignore letter case, so names match without regard to it.
    bool hasFileName(const QString &name) const;

private:
    QString m_fileType;
    QStringList m_fileNames;
    Transaction::TransactionTypeEnum m_transactionType = Transaction::None;
    bool m_hasExpectedSize = false;
    qint64 m_expectedSize = 0;
};
