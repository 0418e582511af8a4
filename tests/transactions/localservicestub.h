#pragma once

// Stands in for the local transaction management service: answers "start" for a file load with
// a new local transaction, 1 ms later as the real one does, and keeps the file names it was given.

#include "core/errorprovider.h"
#include "core/requestsignalscope.h"
#include "core/service.h"
#include "transactions/model/starttransactionrequest.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionresponse.h"

#include <QStringList>

class LocalServiceStub : public Service
{
    Q_OBJECT
public:
    explicit LocalServiceStub(QObject *parent = nullptr) : Service(parent)
    {
        setIdentifier(TransactionRequest::localServiceName());
    }

    QStringList fileNames;

protected:
    StatusResult handleStart() override
    {
        registerRequestHelper(QStringLiteral("start"), QStringLiteral("StartTransactionRequest"));
        return ErrorProvider::Helper().Success();
    }
    StatusResult handleStop() override { return ErrorProvider::Helper().Success(); }

private slots:
    void handleStart(RequestSignalScope *scope)
    {
        auto *request = qobject_cast<StartTransactionRequest *>(scope->request());
        fileNames << request->getStartParam(QStringLiteral("FileName"));
        auto *response = new TransactionResponse(request, this);
        scope->setResponse(response);
        auto *transaction = new Transaction(response);
        transaction->setCreatedBy(TransactionRequest::Local);
        transaction->setTransactionType(request->transactionType());
        transaction->setTransactionID(++m_lastId);
        response->setResult(transaction, 1);
    }

private:
    int m_lastId = 0;
};
