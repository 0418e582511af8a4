/*
 * Names the action that carries a step's progress report.
 */
#include "transactions/model/reportstepstatusrequest.h"

ReportStepStatusRequest::ReportStepStatusRequest(QObject *parent) : TransactionRequest(parent)
{
    setAction(QStringLiteral("setStepStatus"));
}
