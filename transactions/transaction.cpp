/*
 * Hands a new transaction to ZombieWatcher while it is being constructed.
 */
#include "transactions/transaction.h"

#include "app/zombiewatcher.h"

Transaction::Transaction(QObject *parent) : QObject(parent)
{
    ZombieWatcher::watchObject(this);
}
