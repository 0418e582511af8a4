/*
 * Checks the characters first, then the value in 64 bits, and writes the id only on success.
 */
#include "transactions/transactionid.h"

#include <limits>

bool TransactionId::parse(const QString &text, int *id)
{
    if (text.isEmpty())
        return false;
    // toLongLong alone would also take "+5" or " 5".
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok, 10);
    if (!ok || value < 1 || value > std::numeric_limits<int>::max())
        return false;
    if (id)
        *id = int(value);
    return true;
}
