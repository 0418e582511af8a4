#pragma once

#include <QStringList>

class Transaction;
class TransactionStep;

// How a finished transaction ended, judged from its steps: the one judgement that both the
// progress window and the status route show, so a page and the user read the same outcome.
// The transaction ended on its current step: a Stop step with a failure code, or any other step
// (it stopped before its end), is a failure. Without a current step the last Stop step stands
// for it.
struct TransactionOutcome
{
    bool hasStopStep = false;
    bool failed = false;
    // Every step's parameters whose key holds "Failure" or "Warning", each value once, in step
    // order. When the transaction did not end on a Stop step with codes of its own, the failed
    // steps' own codes too: results whose key starts with "errorCode".
    QStringList codes;

    static TransactionOutcome of(const Transaction *transaction);
    // A Stop step carrying a failure code ends its transaction failed, whatever status it was
    // given: the Stop step an abort adds is marked Complete.
    static bool isFailedStop(const TransactionStep *step);
};
