#pragma once

#include "core/servicerequest.h"

#include <QString>

// Asks the discovery service to wait for the device with the expected ESN to come back in boot
// mode (after the caller restarted it). Answered with a BootModeResponse that finishes when a
// device with that ESN is reported.
class BootModeRequest : public ServiceRequest
{
    Q_OBJECT
    // The writer's name is the one scripts already call.
    Q_PROPERTY(QString expectedEsn READ expectedEsn WRITE setExecptedEsn)
public:
    Q_INVOKABLE explicit BootModeRequest(QObject *parent = nullptr);

    QString expectedEsn() const { return m_expectedEsn; }
    void setExecptedEsn(const QString &esn) { m_expectedEsn = esn; }

private:
    QString m_expectedEsn;
};
