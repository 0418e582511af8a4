#include "bindings/ferrowregistrar.h"

#include "bindings/portinfoconverters.h"
#include "bindings/scriptenumconverter.h"
#include "bindings/typeconverter.h"
#include "bindings/urlconverter.h"
#include "core/httpuploadrequest.h"
#include "core/loggingservice.h"
#include "core/serviceresponse.h"
#include "core/servicemanager.h"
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
#include "web/httpdownloadrequest.h"
#include "web/httpfiletransferresponse.h"
#include "web/httpgetrequest.h"
#include "web/httppostrequest.h"
#include "web/httpresponse.h"

#include <QtDebug>

namespace {

template <typename T>
void exposeNewable(QScriptEngine *engine)
{
    exposeNewableQObjectType<T>(engine, QString::fromLatin1(T::staticMetaObject.className()), 0);
}

} // namespace

FerrowRegistrar::FerrowRegistrar(QObject *parent) : ScriptCppRegistrar(parent)
{
}

void FerrowRegistrar::handleRegistration()
{
    registerRecordMetaTypes();

    exposeNewable<DeviceInfo>(engine);
    exposeQObjectType<DeviceFileSet>(engine);
    exposeNewable<DeviceFile>(engine);
    exposeQObjectType<DevicePort>(engine);
    exposeQObjectType<Transaction>(engine);
    exposeQObjectType<TransactionStep>(engine);
    exposeQObjectType<TransactionStepParameter>(engine);
    exposeQObjectType<NextTransactionStep>(engine);

    if (m_serviceManager)
        registerSingletonInstance(m_serviceManager.data(), QStringLiteral("serviceManager"));
    else
        qWarning() << "FerrowRegistrar: no service manager to publish as" << QStringLiteral("serviceManager");

    exposeQObjectType<ServiceResponse>(engine);
    exposeQObjectType<TransactionResponse>(engine);
    exposeQObjectType<TransactionStepResponse>(engine);
    exposeQObjectType<WebUIStatusResponse>(engine);

    exposeNewable<StartTransactionRequest>(engine);
    exposeNewable<FirstTransactionStepRequest>(engine);
    exposeNewable<NextTransactionStepRequest>(engine);
    exposeNewable<WebUIStatusRequest>(engine);
    exposeNewable<ReportStepStatusRequest>(engine);
    exposeNewable<AbortTransactionRequest>(engine);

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

    registerEnumConverters<TransactionRequest::TmsType>(engine, "TmsType");
    registerEnumConverters<Transaction::TransactionTypeEnum>(engine, "TransactionTypeEnum");
    registerEnumConverters<TransactionStep::StepTypeEnum>(engine, "StepTypeEnum");
    registerEnumConverters<TransactionStep::StepStatusType>(engine, "StepStatusType");
    registerEnumConverters<DevicePort::PortType>(engine, "PortType");

    registerUrlConverter(engine);

    qRegisterMetaType<QextPortInfo>("QextPortInfo");
    qScriptRegisterMetaType<QextPortInfo>(engine, &qextSerialPortToScript, &qextSerialPortFromScript, QScriptValue());
    qRegisterMetaType<LocalHostInfo>("LocalHostInfo");
    qScriptRegisterMetaType<LocalHostInfo>(engine, &localHostInfoToScript, &localHostInfoFromScript, QScriptValue());
}
