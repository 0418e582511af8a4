/*
 * Publishes the program's objects, types and enums to a script engine, so that device scripts can
 * reach them by name. The owner hands in the service manager and the connected devices through the
 * setters, and handleRegistration then does the whole publication in one pass. Single objects go
 * in under fixed names, QObject classes under the name in their meta object, and plain value types
 * through pairs of converter functions. The service manager has to be set before that pass, as it
 * is read only there; the devices may come before or after it.
 */
#include "bindings/ferrowregistrar.h"

#include "bindings/portinfoconverters.h"
#include "bindings/scripterrorprovider.h"
#include "bindings/scriptproxymessagehelper.h"
#include "bindings/scriptworkerconstructors.h"
#include "bindings/statusresultconverters.h"
#include "bindings/scriptenumconverter.h"
#include "bindings/typeconverter.h"
#include "bindings/urlconverter.h"
#include "core/ferrowsettings.h"
#include "core/httpuploadrequest.h"
#include "core/loggingservice.h"
#include "core/serviceresponse.h"
#include "core/servicemanager.h"
#include "devices/links/hid/hiddevice.h"
#include "devices/links/network/multicastdevice.h"
#include "devices/links/network/tcpdevice.h"
#include "devices/links/serial/serialdevice.h"
#include "devices/links/usb/usbdevice.h"
#include "devices/transfers/devicexmodemworker.h"
#include "devices/transfers/writefileheader.h"
#include "interfaces/deviceinterface.h"
#include "records/bootmoderequest.h"
#include "records/bootmoderesponse.h"
#include "records/devicefile.h"
#include "records/devicefileset.h"
#include "records/deviceinfo.h"
#include "records/deviceport.h"
#include "records/manualscanrequest.h"
#include "records/recordmetatypes.h"
#include "transactions/model/aborttransactionrequest.h"
#include "transactions/model/firsttransactionsteprequest.h"
#include "transactions/model/nexttransactionstep.h"
#include "transactions/model/nexttransactionsteprequest.h"
#include "transactions/model/reportstepstatusrequest.h"
#include "transactions/model/starttransactionrequest.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionresponse.h"
#include "transactions/model/transactionstep.h"
#include "transactions/model/transactionstepparameter.h"
#include "transactions/model/transactionstepresponse.h"
#include "transactions/model/webuistatusrequest.h"
#include "transactions/model/webuistatusresponse.h"
#include "transactions/starttransactioncontrollerrequest.h"
#include "web/client/httpdownloadrequest.h"
#include "web/client/httpfiletransferresponse.h"
#include "web/client/httpgetrequest.h"
#include "web/client/httppostrequest.h"
#include "web/client/httpresponse.h"

#include <QCoreApplication>
#include <QtDebug>

namespace {

// Takes the script name from the meta object, so no name is typed twice and renaming the C++ class
// renames what scripts see: DeviceInfo gives "DeviceInfo". T needs its own Q_OBJECT, because
// without it staticMetaObject is the base's and the base's name would be used.
template<typename T> QString classNameOf()
{
    return QString::fromLatin1(T::staticMetaObject.className());
}

template<typename T> void exposeNewable(QScriptEngine *engine)
{
    exposeNewableQObjectType<T>(engine, classNameOf<T>(), 0);
}

// The device links go through this instead of exposeNewable: it calls only the constructor helper,
// still under the class's own name.
template<typename T> void exposeConstructorOnly(QScriptEngine *engine)
{
    exposeQObjectConstructor<T>(engine, classNameOf<T>(), 0);
}

} // namespace

FerrowRegistrar::FerrowRegistrar(QObject *parent) : ScriptCppRegistrar(parent) { }

// Call this before handleRegistration. With no manager by then, that method logs a warning, leaves
// out "serviceManager" and carries on with the remaining types.
void FerrowRegistrar::setServiceManager(ServiceManager *manager)
{
    m_serviceManager = manager;
    // The message helper is installed at once, without waiting for an engine. A null manager only
    // clears the stored pointer, and a manager set earlier is not touched here.
    if (manager)
        ScriptProxyMessageHelper::installOn(manager);
}

// Works at either time: the pointer is kept for an interface not yet created, and passed straight
// on to one that exists.
void FerrowRegistrar::setConnectedDevices(ConnectedDevices *devices)
{
    m_connectedDevices = devices;
    if (m_ferrowInterface)
        m_ferrowInterface->setConnectedDevices(devices);
}

// Creates a new FerrowInterface on each run and points m_ferrowInterface at it, so later
// setConnectedDevices calls reach the newest one.
void FerrowRegistrar::handleRegistration()
{
    // The meta types come first, before any object whose methods or signals may carry them is
    // published.
    registerRecordMetaTypes();
    registerStatusResultMetaType();

    // 1-5: the application object for scripts, the settings, the application, status results.
    m_ferrowInterface = new FerrowInterface(this);
    // Hands over devices that were set before this pass. A null pointer is fine: the interface
    // then lists no ESNs and answers lookups with a warning result.
    m_ferrowInterface->setConnectedDevices(m_connectedDevices);
    // Both names stand for one object, so they share its timer tables: a timer started through
    // window.setTimeout can be stopped through ferrowInterface.clearTimeout.
    registerSingletonInstance(m_ferrowInterface, QStringLiteral("ferrowInterface"), {QStringLiteral("window")});
    exposeQObjectType<ScriptProxyMessageHelper>(engine);
    exposeQObjectType<FerrowSettings>(engine);
    // The application object has to exist by now, since instance() returns null before it is
    // constructed.
    registerSingletonInstance(QCoreApplication::instance(), QStringLiteral("application"));
    // StatusResult is returned by value, for example from getDeviceInfo, so it needs functions
    // that convert it in both directions; it is not published as an object.
    qScriptRegisterMetaType<StatusResult>(engine, &statusResultToScript, &statusResultFromScript, QScriptValue());
    registerSingletonInstance(new ScriptErrorProvider(this), QStringLiteral("cResult"),
                              {QStringLiteral("errorProvider")});

    // 6-9: device links, their workers, device interfaces, port records.
    exposeConstructorOnly<MulticastDevice>(engine);
    exposeConstructorOnly<SerialDevice>(engine);
    exposeConstructorOnly<TcpDevice>(engine);
    exposeConstructorOnly<HIDDevice>(engine);
    registerCustomConstructor(QStringLiteral("DeviceFileWorker"), &scriptDeviceFileWorkerConstructor, 1);
    registerCustomConstructor(QStringLiteral("DeviceXModemWorker"), &scriptDeviceXModemWorkerConstructor, 1);
    registerCustomConstructor(QStringLiteral("TolvekTransferWorker"), &scriptTolvekTransferWorkerConstructor, 1);
    exposeProxyType<DeviceInterface>(engine);
    // Two registrations with different jobs: this one lets Qt find the struct by name, as queued
    // signals need, and the next converts it to and from script values. LocalHostInfo below gets
    // the same pair.
    qRegisterMetaType<QextPortInfo>("QextPortInfo");
    qScriptRegisterMetaType<QextPortInfo>(engine, &qextSerialPortToScript, &qextSerialPortFromScript, QScriptValue());
    qRegisterMetaType<LocalHostInfo>("LocalHostInfo");
    qScriptRegisterMetaType<LocalHostInfo>(engine, &localHostInfoToScript, &localHostInfoFromScript, QScriptValue());

    // 10-13: device records and the transaction model.
    exposeNewable<DeviceInfo>(engine);
    exposeQObjectType<DeviceFileSet>(engine);
    exposeNewable<DeviceFile>(engine);
    exposeQObjectType<DevicePort>(engine);
    exposeQObjectType<Transaction>(engine);
    exposeQObjectType<TransactionStep>(engine);
    exposeQObjectType<TransactionStepParameter>(engine);
    exposeQObjectType<NextTransactionStep>(engine);

    // 14: the service bus.
    if (m_serviceManager)
        registerSingletonInstance(m_serviceManager.data(), QStringLiteral("serviceManager"));
    else
        qWarning() << "FerrowRegistrar: no service manager to publish as" << QStringLiteral("serviceManager");

    // 15-20: responses and requests.
    exposeQObjectType<ServiceResponse>(engine);
    exposeQObjectType<TransactionResponse>(engine);
    exposeQObjectType<TransactionStepResponse>(engine);
    exposeQObjectType<WebUIStatusResponse>(engine);

    // Requests use the newable helper, while the responses around them are exposed as types only.
    exposeNewable<StartTransactionRequest>(engine);
    exposeNewable<FirstTransactionStepRequest>(engine);
    exposeNewable<NextTransactionStepRequest>(engine);
    exposeNewable<WebUIStatusRequest>(engine);
    exposeNewable<ReportStepStatusRequest>(engine);
    exposeNewable<AbortTransactionRequest>(engine);
    exposeNewable<StartTransactionControllerRequest>(engine);

    exposeQObjectType<HttpResponse>(engine);
    exposeQObjectType<HttpFileTransferResponse>(engine);

    exposeNewable<HttpDownloadRequest>(engine);
    exposeNewable<HttpUploadRequest>(engine);
    exposeNewable<HttpGetRequest>(engine);
    exposeNewable<HttpPostRequest>(engine);
    exposeNewable<ManualScanRequest>(engine);
    exposeNewable<BootModeRequest>(engine);

    exposeQObjectType<BootModeResponse>(engine);

    exposeNewable<LogUploadRequest>(engine);

    // 21: enums of the transactions, ports and links.
    registerEnum<TransactionRequest::TmsType>(engine, TransactionRequest::staticMetaObject, QStringLiteral("TmsType"));
    // The meta object passed must be that of the class declaring the enum, because moc stores the
    // key names there; a class that merely uses the enum does not list it.
    registerEnum<Transaction::TransactionTypeEnum>(engine, Transaction::staticMetaObject,
                                                   QStringLiteral("TransactionTypeEnum"));
    registerEnum<TransactionStep::StepTypeEnum>(engine, TransactionStep::staticMetaObject,
                                                QStringLiteral("StepTypeEnum"));
    registerEnum<TransactionStep::StepStatusType>(engine, TransactionStep::staticMetaObject,
                                                  QStringLiteral("StepStatusType"));
    registerEnum<DevicePort::PortType>(engine, DevicePort::staticMetaObject, QStringLiteral("PortType"));
    registerEnum<DeviceXModemWorker::XModemMode>(engine, DeviceXModemWorker::staticMetaObject,
                                                 QStringLiteral("XModemMode"));
    registerEnum<SerialDevice::RateType>(engine, SerialDevice::staticMetaObject, QStringLiteral("RateType"));

    // 22-24: the vendor USB link, its workers and enums.
    exposeConstructorOnly<UsbDevice>(engine);
    registerCustomConstructor(QStringLiteral("UsbControlTransferWorker"), &scriptUsbControlTransferWorkerConstructor,
                              1);
    registerCustomConstructor(QStringLiteral("UsbBulkTransferWorker"), &scriptUsbBulkTransferWorkerConstructor, 1);
    registerEnum<UsbDevice::RequestType>(engine, UsbDevice::staticMetaObject, QStringLiteral("RequestType"));
    registerEnum<UsbDevice::CommandType>(engine, UsbDevice::staticMetaObject, QStringLiteral("CommandType"));
    // This enum is declared in WriteFileHeader, not in UsbDevice like the two above, hence the
    // different meta object.
    registerEnum<WriteFileHeader::UsbFileTransferType>(engine, WriteFileHeader::staticMetaObject,
                                                       QStringLiteral("UsbFileTransferType"));

    // Requests carry their addresses as URLs, which scripts write as text.
    registerUrlConverter(engine);
}
