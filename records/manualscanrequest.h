#pragma once

#include "core/servicerequest.h"

// Asks the discovery service for a full scan: every agent is handed every current port.
// Answered with a plain response, finished before the request call returns.
class ManualScanRequest : public ServiceRequest
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit ManualScanRequest(QObject *parent = nullptr);
};
