#pragma once

#include "core/service.h"

#include <QList>
#include <QObject>

#include <functional>

class HttpIncomingContext;

// Lets a local web page ask which devices are connected ("device/list") and tell the program to
// quit ("application/quit"), through two routes of the loopback server.
class ApplicationService : public Service
{
    Q_OBJECT

public:
    // The records of the devices known now; the application passes it, as this library knows
    // neither the application nor the device records.
    using DeviceListSource = std::function<QList<QObject *>()>;
    // What "application/quit" does once its reply has reached the page: by default the
    // application's quit().
    using QuitAction = std::function<void()>;

    explicit ApplicationService(QObject *parent = nullptr);

    void setDeviceListSource(const DeviceListSource &source) { m_deviceListSource = source; }
    void setQuitAction(const QuitAction &action) { m_quitAction = action; }

protected:
    StatusResult handleStart() override;
    StatusResult handleStop() override;

private slots:
    void handleApplicationShutdownRequest(HttpIncomingContext *context);
    void handleDeviceListRequest(HttpIncomingContext *context);

private:
    DeviceListSource m_deviceListSource;
    QuitAction m_quitAction;
};
