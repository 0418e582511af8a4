#pragma once

#include "core/servicerequest.h"
#include "core/statusresult.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>

// The answer to a request on the service bus. A caller uses it from its finished() signal and
// keeps no pointer to it beyond that. It points at the request it answers without owning it;
// the pointer is guarded, because the request's owner (a caller, a script, the handler's scope)
// may delete the request while the response is still alive.
class ServiceResponse : public QObject
{
    Q_OBJECT
    Q_PROPERTY(StatusResult errorResult READ errorResult)
    Q_PROPERTY(bool hasError READ hasError)
    Q_PROPERTY(bool isFinished READ isFinished)
    Q_PROPERTY(int progressTotal READ progressTotal)
    Q_PROPERTY(int progressValue READ progressValue)
    Q_PROPERTY(ServiceRequest *request READ request)

public:
    explicit ServiceResponse(ServiceRequest *request, QObject *parent = nullptr);

    // A response failing with "CSV_006" that finishes on the next turn of the event loop, so a
    // caller can still connect to finished() after the request call returned.
    static ServiceResponse *forUnhandledRequest(ServiceRequest *request, QObject *parent = nullptr);

    ServiceRequest *request() const { return m_request.data(); }
    bool isFinished() const { return m_isFinished; }
    bool hasError() const;
    StatusResult errorResult() const { return m_errorResult; }
    int progressTotal() const { return m_progressTotal; }
    int progressValue() const { return m_progressValue; }

    void setProgress(int value, int total);

    // Stops the work behind the response and finishes it with `reason`, for a caller that no
    // longer wants it (its transaction ended). A response whose work cannot be stopped, as this
    // base, runs to its own end. Does nothing once finished.
    virtual void abort(const StatusResult &reason);

public slots:
    // With a negative delay finished() is emitted before finish returns; otherwise from a
    // single-shot timer after the delay (0: the next turn of the event loop). isFinished() is
    // true as soon as finish returns.
    void finish(int delay = -1);
    void finishWithError(const StatusResult &result, int delay = -1);

signals:
    void finished(ServiceResponse *response);
    void progress(int value, int total, ServiceResponse *response);

private slots:
    void deferredFinish();

private:
    QPointer<ServiceRequest> m_request;
    bool m_isFinished = false;
    StatusResult m_errorResult;
    int m_progressTotal = 0;
    int m_progressValue = 0;
};

Q_DECLARE_METATYPE(QList<ServiceResponse *>)
