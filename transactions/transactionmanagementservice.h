#pragma once

#include "core/service.h"

// What the local and the remote transaction management services share: the requests a
// transaction script sends either of them, so one script drives both alike. A service of this
// kind answers them in its slots handleStart, handleFirstStep, handleNextStep,
// handleSetStepStatus and handleGetWebUIStatus.
class TransactionManagementService : public Service
{
public:
    explicit TransactionManagementService(QObject *parent = nullptr) : Service(parent) { }

protected:
    // Registers the requests both services answer; called from handleStart().
    void registerManagementActions();
};
