/*
 * Holds the transaction that answers a request. Both ways of answering meet in setResult, which a
 * web reply reaches through finishWithVariantResult after its transaction has been built.
 */
#include "transactions/model/transactionresponse.h"

#include "core/jsonhelper.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionrequest.h"

TransactionResponse::TransactionResponse(ServiceRequest *request, QObject *parent) : TMSResponse(request, parent) { }

TransactionResponse::TransactionResponse(ServiceResponse *webAnswer, ServiceRequest *request, QObject *parent)
    : TMSResponse(webAnswer, request, parent)
{
}

Transaction *TransactionResponse::result() const
{
    return m_result.data();
}

bool TransactionResponse::hasResult() const
{
    // Turns false again if the transaction is deleted, since the guarded pointer then becomes
    // null.
    return isFinished() && m_result;
}

void TransactionResponse::setResult(Transaction *transaction, int delay)
{
    // Stored before finishing, because a negative delay finishes at once and receivers may read
    // the result.
    m_result = transaction;
    finish(delay);
}

void TransactionResponse::finishWithVariantResult(const QVariant &value)
{
    const QVariantMap map = value.toMap();
    auto *transaction = new Transaction(this);
    JsonHelper::qvariant2qobject(map, transaction);
    // A TransactionType of 6 becomes DownloadCourses; a missing or non-numeric one gives 0, None.
    transaction->setTransactionType(
        static_cast<Transaction::TransactionTypeEnum>(map.value(QStringLiteral("TransactionType")).toInt()));
    // Who made the transaction is the service that was asked, whatever the reply claims.
    auto *transactionRequest = qobject_cast<TransactionRequest *>(request());
    transaction->setCreatedBy(transactionRequest ? transactionRequest->type() : TransactionRequest::Remote);
    setResult(transaction, -1);
}
