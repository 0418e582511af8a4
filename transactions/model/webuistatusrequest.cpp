/*
 * Constructs the request with its action already set to "getWebUIStatus".
 */
#include "transactions/model/webuistatusrequest.h"

WebUIStatusRequest::WebUIStatusRequest(QObject *parent) : TransactionRequest(parent)
{
    setAction(QStringLiteral("getWebUIStatus"));
}
