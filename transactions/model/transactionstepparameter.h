#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

// A named pair of texts for scripts. The parameter lists of steps are plain {"Key", "Value"}
// maps, as the web service sends them; this type is what a script builds a pair with.
class TransactionStepParameter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Key READ Key WRITE setKey)
    Q_PROPERTY(QString Value READ Value WRITE setValue)

public:
    Q_INVOKABLE explicit TransactionStepParameter(QObject *parent = nullptr);
    TransactionStepParameter(const QString &key, const QString &value, QObject *parent = nullptr);

    QString Key() const { return m_key; }
    QString Value() const { return m_value; }
    void setKey(const QString &key) { m_key = key; }
    void setValue(const QString &value) { m_value = value; }

private:
    QString m_key;
    QString m_value;
};

Q_DECLARE_METATYPE(TransactionStepParameter *)
Q_DECLARE_METATYPE(QList<TransactionStepParameter *>)
