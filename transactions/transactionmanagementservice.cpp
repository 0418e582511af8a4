/*
 * Walks a fixed table and registers one request helper per row, pairing a name with its request
 * type.
 */
#include "transactions/transactionmanagementservice.h"

namespace {

struct Action
{
    // Literals keep the table free of start-up construction; they become QStrings only on
    // registration.
    const char *name;
    const char *requestType;
};

const Action ManagementActions[] = {
    {"start", "StartTransactionRequest"},       {"firstStep", "FirstTransactionStepRequest"},
    {"nextStep", "NextTransactionStepRequest"}, {"setStepStatus", "ReportStepStatusRequest"},
    {"getWebUIStatus", "WebUIStatusRequest"},
};

} // namespace

void TransactionManagementService::registerManagementActions()
{
    for (const Action &action : ManagementActions)
        registerRequestHelper(QString::fromLatin1(action.name), QString::fromLatin1(action.requestType));
}
