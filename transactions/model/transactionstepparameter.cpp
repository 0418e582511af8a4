/*
 * Holds one key and value text, given at construction or through setters that emit no signal.
 */
#include "transactions/model/transactionstepparameter.h"

#include "core/zombiewatcher.h"

TransactionStepParameter::TransactionStepParameter(QObject *parent) : QObject(parent)
{
    ZombieWatcher::watchObject(this);
}

TransactionStepParameter::TransactionStepParameter(const QString &key, const QString &value, QObject *parent)
    : QObject(parent), m_key(key), m_value(value)
{
}
