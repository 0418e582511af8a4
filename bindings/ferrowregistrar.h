#pragma once

#include "bindings/ferrowinterface.h"
#include "core/servicemanager.h"
#include "scripting/scriptcppregistrar.h"

#include <QPointer>


// Publishes the program's objects, types and constructors into the script engine, once, before
// the first script of the package runs.
class FerrowRegistrar : public ScriptCppRegistrar
{
    Q_OBJECT
public:
    explicit FerrowRegistrar(QObject *parent = nullptr);

    // The service bus scripts see as "serviceManager". The application creates the registrar
    // before the bus, and hands the bus over before the package is loaded; script subscriptions
    // to the bus are made by the bindings from then on.
    void setServiceManager(ServiceManager *manager);
    ServiceManager *serviceManager() const { return m_serviceManager.data(); }
    // Where "ferrowInterface" finds the devices the program knows; given before or after
    // registration.
    void setConnectedDevices(ConnectedDevices *devices);

    // The objects registration made; null before it.
    FerrowInterface *ferrowInterface() const { return m_ferrowInterface; }

    void handleRegistration() override;

private:
    QPointer<ServiceManager> m_serviceManager;
    QPointer<ConnectedDevices> m_connectedDevices;
    FerrowInterface *m_ferrowInterface = nullptr;
};
