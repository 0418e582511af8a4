#pragma once

#include "transactions/transactionmanagementservice.h"

#include <QUrl>
#include <QVariantMap>

class RequestSignalScope;
class ServiceResponse;

// The client of the maker's transaction management web service: each transaction management
// request addressed to it becomes one form POST through the HTTP client, answered with the
// response class that turns the JSON reply into the transaction model. It keeps nothing between
// requests.
class RemoteTransactionManagementService : public TransactionManagementService
{
    Q_OBJECT

public:
    explicit RemoteTransactionManagementService(QObject *parent = nullptr);

    // The web service's page on the host of the "webServiceHost" setting (plain HTTP unless the
    // setting names https), read at each request so a changed setting takes effect at once.
    static QUrl endpoint();

protected:
    StatusResult handleStart() override;
    StatusResult handleStop() override;

private slots:
    void handleStart(RequestSignalScope *scope);
    void handleFirstStep(RequestSignalScope *scope);
    void handleNextStep(RequestSignalScope *scope);
    void handleSetStepStatus(RequestSignalScope *scope);
    void handleGetWebUIStatus(RequestSignalScope *scope);
    void handleAbortTransaction(RequestSignalScope *scope);

private:
    // Posts the form to the endpoint and returns the bus's answer: normally the HTTP response,
    // or the bus's own failed answer when the HTTP client is not running.
    ServiceResponse *post(const QVariantMap &fields);
};
