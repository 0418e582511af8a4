#include "transactions/model/transaction.h"

#include "core/zombiewatcher.h"

Transaction::Transaction(QObject *parent) : QObject(parent)
{
    ZombieWatcher::watchObject(this);
}
