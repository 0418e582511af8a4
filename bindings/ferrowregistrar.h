#pragma once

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
    // before the bus, and hands the bus over before the package is loaded.
    void setServiceManager(ServiceManager *manager) { m_serviceManager = manager; }
    ServiceManager *serviceManager() const { return m_serviceManager.data(); }

    void handleRegistration() override;

private:
    QPointer<ServiceManager> m_serviceManager;
};
