/*
 * Passes the request to the base class; the controller is supplied later through setController.
 */
#include "transactions/starttransactioncontrollerresponse.h"

#include "transactions/transactioncontroller.h"

StartTransactionControllerResponse::StartTransactionControllerResponse(ServiceRequest *request, QObject *parent)
    : ServiceResponse(request, parent)
{
}
