#pragma once

// Small services and requests for the service bus tests.

#include "core/errorprovider.h"
#include "core/requestsignalscope.h"
#include "core/service.h"
#include "core/servicerequest.h"
#include "core/serviceresponse.h"

#include <QPointer>
#include <QStringList>

class AlphaRequest : public ServiceRequest
{
    Q_OBJECT
public:
    explicit AlphaRequest(const QString &target = QStringLiteral("EchoService"),
                          const QString &action = QStringLiteral("echo"), QObject *parent = nullptr)
        : ServiceRequest(parent)
    {
        setServiceTarget(target);
        setAction(action);
    }
};

class BetaRequest : public ServiceRequest
{
    Q_OBJECT
public:
    explicit BetaRequest(const QString &target = QStringLiteral("EchoService"),
                         const QString &action = QStringLiteral("echo"), QObject *parent = nullptr)
        : ServiceRequest(parent)
    {
        setServiceTarget(target);
        setAction(action);
    }
};

// A request of a subclass of the class a handler expects.
class DerivedAlphaRequest : public AlphaRequest
{
    Q_OBJECT
public:
    using AlphaRequest::AlphaRequest;
};

// A service whose start and stop outcomes are chosen by the test, and which records the order
// of every start and stop in a shared journal.
class JournalService : public Service
{
    Q_OBJECT
public:
    explicit JournalService(const QString &identifier, QObject *parent = nullptr, QStringList *journal = nullptr)
        : Service(parent), m_journal(journal)
    {
        setIdentifier(identifier);
    }

    StatusResult startResult = ErrorProvider::Helper().Success();
    StatusResult stopResult = ErrorProvider::Helper().Success();
    int startCalls = 0;
    int stopCalls = 0;

protected:
    StatusResult handleStart() override
    {
        ++startCalls;
        if (m_journal)
            m_journal->append(QStringLiteral("start ") + identifier());
        return startResult;
    }
    StatusResult handleStop() override
    {
        ++stopCalls;
        if (m_journal)
            m_journal->append(QStringLiteral("stop ") + identifier());
        return stopResult;
    }

private:
    QStringList *m_journal;
};

// Handlers that answer, decline or answer late, each telling which slot ran.
class EchoService : public JournalService
{
    Q_OBJECT
public:
    explicit EchoService(QObject *parent = nullptr) : JournalService(QStringLiteral("EchoService"), parent) { }

    QStringList handled;
    QPointer<RequestSignalScope> lastScope;
    int finishDelay = -1;

public slots:
    void handleEcho(RequestSignalScope *scope) { answer(QStringLiteral("handleEcho"), scope); }
    void handleEchoBeta(RequestSignalScope *scope) { answer(QStringLiteral("handleEchoBeta"), scope); }
    void handleUploadLogs(RequestSignalScope *scope) { answer(QStringLiteral("handleUploadLogs"), scope); }
    void handleDecline(RequestSignalScope *scope)
    {
        handled.append(QStringLiteral("handleDecline"));
        lastScope = scope;
    }
    void handleDeclineFallback(RequestSignalScope *scope) { answer(QStringLiteral("handleDeclineFallback"), scope); }
    // Finishes its response before handing it to the scope.
    void handleEager(RequestSignalScope *scope)
    {
        handled.append(QStringLiteral("handleEager"));
        lastScope = scope;
        auto *response = new ServiceResponse(scope->request());
        response->finish();
        scope->setResponse(response);
    }

private:
    void answer(const QString &slot, RequestSignalScope *scope)
    {
        handled.append(slot);
        lastScope = scope;
        auto *response = new ServiceResponse(scope->request());
        response->setObjectName(slot);
        scope->setResponse(response);
        response->finish(finishDelay);
    }
};
