#pragma once

#include <QStringList>

class Transaction;
class TransactionStep;

// How a finished transaction ended, judged from its steps: the one judgement that both the
// progress window and the status route show, so a page and the user read the same outcome.
// A transaction succeeded only when it ended on a Stop step without failure codes and none of its
// steps failed on the way: a service that ends with a plain Stop after a failed download has not
// put anything on the handheld. The transaction ended on its current step; without a current step
// the last Stop step stands for it.
struct TransactionOutcome
{
    bool hasStopStep = false;
    bool failed = false;
    // When it failed, in step order, each value once: every step's parameters whose key holds
    // "Failure" or "Warning" (the service's own codes on its Stop step) and every step's results
    // whose key starts with "errorCode" (the codes of the steps that failed).
    QStringList codes;

    static TransactionOutcome of(const Transaction *transaction);
    // A Stop step carrying a failure code ends its transaction failed, whatever status it was
    // given: the Stop step an abort adds is marked Complete.
    static bool isFailedStop(const TransactionStep *step);
    // A step marked Failed, one whose results carry an error code, or a failed Stop step.
    static bool isFailedStep(const TransactionStep *step);
};
