// What the program's registrar publishes to scripts: constructors that make parentless objects
// the engine frees, conversions of records, requests and responses in both directions, the
// service bus singleton, and port types that scripts compare with numbers.
#include "bindings/ferrowregistrar.h"
#include "transactions/model/nexttransactionstep.h"
#include "transactions/model/nexttransactionsteprequest.h"
#include "transactions/model/starttransactionrequest.h"
#include "transactions/model/transactionstepresponse.h"
#include "web/client/httppostrequest.h"
#include "bindings/portinfoconverters.h"
#include "core/errorprovider.h"
#include "core/servicemanager.h"
#include "records/bootmoderequest.h"
#include "records/bootmoderesponse.h"
#include "records/devicefile.h"
#include "records/devicefileset.h"
#include "records/deviceinfo.h"
#include "records/deviceport.h"
#include "records/manualscanrequest.h"
#include "interfaces/connecteddevices.h"
#include "interfaces/deviceinterface.h"
#include "records/deviceregistry.h"
#include "core/servicerequest.h"
#include "transactions/model/transactionresponse.h"
#include "scripting/scriptengine.h"
#include "tests/support/messagecapture.h"
#include "tests/support/testmain.h"

#include "devices/links/serial/serialdevice.h"
#include "devices/transfers/devicefileworker.h"
#include "bindings/scriptenumconverter.h"
#include "transactions/model/transactionstep.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QScriptEngine>
#include <QScriptValueIterator>

namespace {
// The HTTP client's answer to a web call, holding the reply the test gives it.
class JsonReply : public HttpResultResponse
{
    Q_OBJECT
public:
    // The base gets no pointer here, since the body comes from the test and not from a transfer.
    // The test decides when the reply is complete by calling finish().
    explicit JsonReply(const QByteArray &body) : HttpResultResponse(nullptr), m_body(body) { }
    QString contentType() const override { return QStringLiteral("application/json"); }
    // The body is held back until the reply is finished, so a response that reads it too early
    // gets an empty array, as it would from a transfer still running.
    QByteArray readHttpResult() override { return isFinished() ? m_body : QByteArray(); }

private:
    QByteArray m_body;
};
} // namespace

// Qt Test runs the private slots one by one and a slot with a _data partner once per row, with
// init() before and cleanup() after each run. Script globals set by one test or row are therefore
// gone in the next, and names such as info, response and request can be used again.
class TestFerrowRegistrar : public QObject
{
    Q_OBJECT

    ErrorProvider m_errors;
    // Declared before the engine, so that it is also destroyed after it if cleanup() has not run:
    // the engine's serviceManager global refers to this object.
    QScopedPointer<ServiceManager> m_manager;
    QScopedPointer<ScriptEngine> m_engine;
    // Not deleted by the tests. It goes with the engine it was built for, so whoever replaces
    // m_engine has to set this pointer again before using it.
    FerrowRegistrar *m_registrar = nullptr;

    // Fetched anew on each call because the devices test swaps m_engine halfway through. A pointer
    // kept from before the swap would belong to the destroyed engine.
    QScriptEngine *script() const { return m_engine->scriptEngine(); }
    // An uncaught script error is not thrown into C++ but comes back as the returned value. That
    // is why many checks below pass the value's toString() as their failure text: it shows the
    // script's error message.
    QScriptValue evaluate(const QString &text) { return script()->evaluate(text); }
    // Lives as long as the test object and removes its files at the end, so scripts written by one
    // row are still on disk in the next.
    QTemporaryDir m_dir;
    // Puts a script on disk for tests that load it as a file. The path is returned even if the
    // file could not be opened, so the failure shows in the caller's check and not here.
    QString writeScript(const QByteArray &text)
    {
        const QString path = m_dir.filePath(QStringLiteral("script.js"));
        QFile file(path);
        // WriteOnly truncates, so the fixed file name holds just the latest script. The local
        // QFile closes and flushes on return, before the caller loads the path.
        if (file.open(QIODevice::WriteOnly))
            file.write(text);
        // The file name is the same on each call: a second script replaces the first, so load one
        // before writing the next.
        return path;
    }

private slots:
    // Builds a fresh bus, engine and registrar for the coming run. Registration happens inside
    // preLoad(), so the registrar must already know the service manager and be in the registrars
    // list by then. Appended later, it would publish nothing for this run.
    void init()
    {
        m_manager.reset(new ServiceManager);
        m_engine.reset(new ScriptEngine);
        m_engine->setScriptDebuggerAttached(false);
        m_registrar = new FerrowRegistrar(m_engine.data());
        // Comes before preLoad(), which publishes this manager as the serviceManager global.
        m_registrar->setServiceManager(m_manager.data());
        m_engine->registrars.append(m_registrar);
        // A failed check in init() makes Qt Test skip the test function, so the tests can rely on
        // the registered globals without checking for them.
        QVERIFY(m_engine->preLoad());
    }

    // Takes the engine down first, while the manager its scripts refer to still exists. The
    // reverse order would leave script wrappers pointing to a deleted object for a moment.
    void cleanup()
    {
        m_engine.reset();
        m_manager.reset();
    }

    // Pairs a script expression with the C++ class it must produce. The DeviceInfo rows also fix
    // that arguments do not get in the way and that a call without new makes an object too.
    void newableTypesMakeParentlessObjectsOfTheirClass_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("className");
        QTest::newRow("DeviceInfo with new") << "new DeviceInfo()"
                                             << "DeviceInfo";
        // The constructor takes no notice of surplus arguments: the row passes a number and a text
        // and still expects a plain DeviceInfo.
        QTest::newRow("DeviceInfo with arguments") << "new DeviceInfo(1, 'two')"
                                                   << "DeviceInfo";
        QTest::newRow("DeviceInfo without new") << "DeviceInfo()"
                                                << "DeviceInfo";
        QTest::newRow("DeviceFile") << "new DeviceFile()"
                                    << "DeviceFile";
        QTest::newRow("ManualScanRequest") << "new ManualScanRequest()"
                                           << "ManualScanRequest";
        QTest::newRow("BootModeRequest") << "new BootModeRequest()"
                                         << "BootModeRequest";
        // One literal serves as row name, script constructor and expected class name. For these
        // types the name scripts use must thus equal the C++ class name.
        for (const char *name : {"StartTransactionRequest", "FirstTransactionStepRequest", "NextTransactionStepRequest",
                                 "WebUIStatusRequest", "ReportStepStatusRequest", "AbortTransactionRequest",
                                 "StartTransactionControllerRequest", "HttpDownloadRequest", "HttpUploadRequest",
                                 "HttpGetRequest", "HttpPostRequest", "LogUploadRequest"})
            QTest::newRow(name) << QStringLiteral("new %1()").arg(QLatin1String(name)) << name;
    }

    // Looks at the object behind the script wrapper through its meta-object, which gives the real
    // class even though the pointer is a plain QObject.
    void newableTypesMakeParentlessObjectsOfTheirClass()
    {
        QFETCH(QString, expression);
        QFETCH(QString, className);
        const QScriptValue made = evaluate(expression);
        // If the constructor is missing, the expression yields a script error and not an object.
        // Its text then becomes the failure message.
        QVERIFY2(made.isQObject(), qPrintable(made.toString()));
        QObject *object = made.toQObject();
        QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
        // Without a parent the object has no owner on the program's side, which is the condition
        // for the engine to free it. The garbage collection test below relies on this.
        QVERIFY(!object->parent());
    }

    // Names of types that reach scripts as results or as properties of other objects. A
    // constructor added for one of them makes its row fail.
    void scriptsCannotConstructWhatTheyOnlyReceive_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name :
             {"DeviceFileSet", "DevicePort", "ServiceResponse", "BootModeResponse", "Transaction", "TransactionStep",
              "TransactionStepParameter", "NextTransactionStep", "TransactionResponse", "TransactionStepResponse",
              "WebUIStatusResponse", "HttpResponse", "HttpFileTransferResponse"})
            QTest::newRow(name) << name;
    }

    void scriptsCannotConstructWhatTheyOnlyReceive()
    {
        QFETCH(QString, name);
        // typeof on an undeclared name gives the text undefined, where naming it directly would
        // throw a ReferenceError. The check can thus tell a missing global from a script error.
        QCOMPARE(evaluate(QStringLiteral("typeof ") + name).toString(), QStringLiteral("undefined"));
    }

    // Dropped by the scripts, a made object is freed by the engine, unless the program gave it a
    // parent first.
    void theEngineFreesWhatScriptsMadeAndDroppedUnlessItHasAParent()
    {
        // The script value is a temporary and the expression stores nothing in a variable, so
        // after this statement no script reference holds the object. The QPointer turns null when
        // the object is deleted.
        QPointer<QObject> dropped = evaluate(QStringLiteral("new DeviceInfo()")).toQObject();
        QPointer<QObject> kept = evaluate(QStringLiteral("new BootModeRequest()")).toQObject();
        // Declared after kept, so it is destroyed first and deletes its new child. The object the
        // engine leaves alone therefore does not leak.
        QObject owner;
        kept->setParent(&owner);
        // The comma expression collects again each time the condition is polled, so the test does
        // not depend on a single pass finding the object.
        QTRY_VERIFY((script()->collectGarbage(), dropped.isNull()));
        // At least one collection has run by now. The parent is what separates this object from
        // the dropped one.
        QVERIFY(kept);
    }

    // Goes the whole way a script goes: build a request, set a property, send it over the bus and
    // read the response, then check from C++ that the response refers to that same request.
    void requestsAreBuiltAndSentByScripts()
    {
        // The last expression is what evaluate() returns. Both objects stay in global variables
        // too, so they are still reachable by scripts while C++ looks at them.
        const QScriptValue response =
            evaluate(QStringLiteral("var request = new BootModeRequest(); request.expectedEsn = 'E7';"
                                    "var response = serviceManager.request(request); response"));
        auto *converted = qobject_cast<ServiceResponse *>(response.toQObject());
        QVERIFY2(converted, qPrintable(response.toString()));
        // No discovery service on this bus: answered as unhandled, for the request the script built.
        auto *request = qobject_cast<BootModeRequest *>(converted->request());
        QVERIFY(request);
        // E7 was written by the script, while the action and the target in the next two checks
        // were not: those come with the request itself.
        QCOMPARE(request->expectedEsn(), QStringLiteral("E7"));
        QCOMPARE(request->action(), QStringLiteral("bootModeRequest"));
        QCOMPARE(request->serviceTarget(), QStringLiteral("DiscoveryService"));
        // Read straight after construction, so the action must be set by the time the constructor
        // returns.
        QCOMPARE(evaluate(QStringLiteral("new ManualScanRequest().action")).toString(), QStringLiteral("manualScan"));
        // Compares object addresses: scripts talk to the very manager given to the registrar in
        // init(), not to a second one.
        QCOMPARE(script()->globalObject().property(QStringLiteral("serviceManager")).toQObject(), m_manager.data());
    }

    // The records here live on the stack and have no parent. Conversion must therefore leave
    // ownership with the program: an engine that deleted them on collection would free memory it
    // does not own.
    void recordsAndResponsesConvertBothWays()
    {
        DeviceInfo info;
        info.setESN(QStringLiteral("E1"));
        script()->globalObject().setProperty(QStringLiteral("info"), script()->toScriptValue(&info));
        // The file set is reached through the record and takes files scripts make.
        evaluate(QStringLiteral("var f = new DeviceFile(); f.fileType = 'Rounds'; info.fileSet.addFile(f)"));
        // The script added its file through the wrapper, and C++ finds it by type in the record's
        // own set, so both sides work on one object.
        QVERIFY(info.fileSet()->getFile(QStringLiteral("Rounds")));
        QCOMPARE(evaluate(QStringLiteral("info.fileSet.getFile('Rounds').fileType")).toString(),
                 QStringLiteral("Rounds"));

        // Declared after info, which it is about to point to, so the record is destroyed after the
        // response.
        BootModeResponse response(nullptr);
        script()->globalObject().setProperty(QStringLiteral("response"), script()->toScriptValue(&response));
        evaluate(QStringLiteral("response.bootModeInfo = info"));
        // The response holds the address of the program's own record. The object passed from C++
        // to the script and into the property without being copied.
        QCOMPARE(response.bootModeInfo(), &info);
        QCOMPARE(evaluate(QStringLiteral("response.bootModeInfo.esn")).toString(), QStringLiteral("E1"));
        // Each of the two conversions may use a different wrapper, but the pointer underneath has
        // to come back unchanged.
        QCOMPARE(qscriptvalue_cast<BootModeResponse *>(script()->toScriptValue(&response)), &response);
        // A wrapper of another class is no response.
        QVERIFY(!qscriptvalue_cast<BootModeResponse *>(script()->toScriptValue(&info)));

        // Converted objects stay the program's.
        QPointer<DeviceInfo> kept(&info);
        // The QPointer above would turn null if this collection deleted the record, which is still
        // wrapped by the info global and by values made along the way.
        script()->collectGarbage();
        QVERIFY(kept);
    }

    // A package may run the steps of one answer in turn: every listed step reaches it.
    void everyStepOfAnAnswerReachesTheScripts()
    {
        // Three steps, of which the middle one alone has a StepType. The expected text
        // 11/0,12/5,13/0 thus covers a given type, missing types that read as 0, and the order of
        // the list.
        JsonReply http(R"({"NextSteps":[{"StepID":11},{"StepID":12,"StepType":5},{"StepID":13}],"NextStepCount":3})");
        NextTransactionStepRequest request;
        // Keeps to the order reply, request, response: the response is built on the other two, and
        // as the last local it is destroyed before them.
        TransactionStepResponse response(&http, &request);
        // Has to come before the result is read: until the reply is finished, JsonReply hands out
        // an empty body and there would be nothing to parse.
        http.finish();
        QVERIFY(response.hasResult());
        script()->globalObject().setProperty(QStringLiteral("response"), script()->toScriptValue(&response));
        QCOMPARE(evaluate(QStringLiteral("response.result.NextStepCount")).toInt32(), 3);
        // Number() turns the step type into a plain number before it is joined to the text. For
        // the middle step this gives '12' + '/' + 5, which is 12/5.
        QCOMPARE(evaluate(QStringLiteral("var steps = response.result.NextSteps, ids = [];"
                                         "for (var i = 0; i < steps.length; ++i) ids.push(steps[i].StepID + '/' + "
                                         "Number(steps[i].StepType)); ids.join(',')"))
                     .toString(),
                 QStringLiteral("11/0,12/5,13/0"));
        // Index 2 is the step with StepID 13. The script's entry must be the same object as the
        // one in the C++ list, so a change made by a script reaches the program.
        QCOMPARE(qscriptvalue_cast<TransactionStep *>(evaluate(QStringLiteral("response.result.NextSteps[2]"))),
                 response.result()->NextSteps().at(2));
    }

    // Checks both directions of the list conversion, above all that an entry without a port keeps
    // its place. Dropping it would shift the later ports to other indexes.
    void portListsConvertEntryByEntry()
    {
        QObject owner;
        auto *first = new DevicePort(&owner);
        first->setPortId(QStringLiteral("a"));
        auto *second = new DevicePort(&owner);
        second->setPortId(QStringLiteral("b"));
        // The null in the middle is deliberate: the array must still have length 3, with null at
        // index 1 and port b at index 2.
        const QScriptValue array = script()->toScriptValue(QList<DevicePort *>{first, nullptr, second});
        QCOMPARE(array.property(QStringLiteral("length")).toInt32(), 3);
        QVERIFY(array.property(1).isNull());
        QCOMPARE(array.property(2).property(QStringLiteral("portId")).toString(), QStringLiteral("b"));

        script()->globalObject().setProperty(QStringLiteral("a"), script()->toScriptValue(first));
        script()->globalObject().setProperty(QStringLiteral("b"), script()->toScriptValue(second));
        // The 5 is no port and becomes a null pointer in place, so [a, 5, b] reads back as first,
        // nullptr, second.
        const QList<DevicePort *> back = qscriptvalue_cast<QList<DevicePort *>>(evaluate(QStringLiteral("[a, 5, b]")));
        QCOMPARE(back, (QList<DevicePort *>{first, nullptr, second}));
        // The length property decides the size of the list, whether or not the object is a real
        // array or has entries: length 2 gives two elements.
        QCOMPARE(qscriptvalue_cast<QList<DevicePort *>>(evaluate(QStringLiteral("({length: 2})"))).size(), 2);
        // An object without a length counts as an empty list and not as an error.
        QVERIFY(qscriptvalue_cast<QList<DevicePort *>>(evaluate(QStringLiteral("({})"))).isEmpty());
        // Each conversion is a wrapper of its own.
        QVERIFY(!script()->toScriptValue(first).strictlyEquals(script()->toScriptValue(first)));
    }

    // Port types reach scripts as objects that turn into numbers when needed, not as primitive
    // numbers. The rows show what that means for the operators scripts use.
    void portTypesAreNumbersToScripts_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        QTest::newRow("equal to its number") << "port.type == 2"
                                             << "true";
        // Strict comparison does not convert, so an object and a number differ here even with
        // equal values. Scripts have to compare port types with ==.
        QTest::newRow("not the same as its number") << "port.type === 2"
                                                    << "false";
        QTest::newRow("printed as its number") << "String(port.type)"
                                               << "2";
        // The sum is 3 and not the text 21, so in arithmetic the object gives a number and not a
        // string.
        QTest::newRow("counted with") << "port.type + 1"
                                      << "3";
    }

    // The port is set to IP, whose number is 2, before the expression runs, and the rows' literals
    // depend on that. Results are compared as text, so booleans appear as true or false.
    void portTypesAreNumbersToScripts()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        DevicePort port;
        port.setType(DevicePort::IP);
        script()->globalObject().setProperty(QStringLiteral("port"), script()->toScriptValue(&port));
        QCOMPARE(evaluate(expression).toString(), expected);
    }

    void portTypesWrittenByScriptsReachTheProgram()
    {
        DevicePort port;
        script()->globalObject().setProperty(QStringLiteral("port"), script()->toScriptValue(&port));
        // Assigns a plain number, so the setter's argument goes through the conversion from script
        // to enum: 3 becomes HID.
        evaluate(QStringLiteral("port.type = 3"));
        QCOMPARE(port.type(), DevicePort::HID);
        // A number no port type has is kept as given.
        evaluate(QStringLiteral("port.type = 42"));
        // Compared as int because 42 has no enumerator to name. The conversion does no range
        // check, so code that switches on a port type must expect values outside the enum.
        QCOMPARE(int(port.type()), 42);
    }

    // The written column is script source, so the addresses carry their own quotes, while null is
    // the keyword. The read column is the plain text expected back.
    void scriptsAimRequestsByTheTextOfAUrl_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("read");
        QTest::newRow("an address") << "'http://127.0.0.1:8080/a?b=c'"
                                    << "http://127.0.0.1:8080/a?b=c";
        QTest::newRow("a secure address") << "'https://webservice.invalid/comm'"
                                          << "https://webservice.invalid/comm";
        QTest::newRow("nothing") << "null"
                                 << "";
    }

    // Sets a URL property from a script string and reads it from both sides. For the null row both
    // must give empty text, not the word null.
    void scriptsAimRequestsByTheTextOfAUrl()
    {
        QFETCH(QString, written);
        QFETCH(QString, read);
        const QScriptValue made =
            evaluate(QStringLiteral("var request = new HttpPostRequest(); request.url = %1; request").arg(written));
        auto *request = qobject_cast<HttpPostRequest *>(made.toQObject());
        QVERIFY2(request, qPrintable(made.toString()));
        QCOMPARE(request->url().toString(), read);
        // String() is applied in the script, so this checks the conversion from URL to script
        // value, where the check before it looked at the C++ side.
        QCOMPARE(evaluate(QStringLiteral("String(request.url)")).toString(), read);
    }

    // Writes 6 from a script, reads it in C++ as an int, then compares it in the script again.
    // Loose equality is used for the same reason as with port types.
    void transactionEnumsAreNumbersBothWays()
    {
        const QScriptValue made =
            evaluate(QStringLiteral("var start = new StartTransactionRequest(); start.transactionType = 6; start"));
        auto *request = qobject_cast<StartTransactionRequest *>(made.toQObject());
        QVERIFY(request);
        QCOMPARE(int(request->transactionType()), 6);
        QCOMPARE(evaluate(QStringLiteral("start.transactionType == 6")).toBool(), true);
    }

    // This record is a plain struct and not a QObject, so it crosses by value as a script object
    // with one property per field.
    void serialPortRecordsAreScriptObjectsWithNumericIds()
    {
        QextPortInfo info;
        info.portName = QStringLiteral("/dev/ttyUSB0");
        info.physName = QStringLiteral("/sys/devices/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0");
        info.friendName = QStringLiteral("CP2102");
        info.enumName = QStringLiteral("cp210x");
        info.vendorID = 4292;
        info.productID = 60000;
        script()->globalObject().setProperty(QStringLiteral("info"), script()->toScriptValue(info));
        // Fixes the property names and their order. Both are visible to scripts that enumerate the
        // object, so renaming or reordering a key in the converter shows here.
        QCOMPARE(evaluate(QStringLiteral("Object.keys(info).join(',')")).toString(),
                 QStringLiteral("portName,physName,friendName,enumName,vendorID,productID"));
        QCOMPARE(evaluate(QStringLiteral("typeof info.vendorID + ' ' + info.vendorID")).toString(),
                 QStringLiteral("number 4292"));

        // Covers two kinds of gap at once: friendName and vendorID are missing, and productID is a
        // text that is no number. The missing text reads as empty, and both ids come out as 0.
        const QextPortInfo partial =
            qscriptvalue_cast<QextPortInfo>(evaluate(QStringLiteral("({portName: 'COM9', productID: 'x'})")));
        QCOMPARE(partial.portName, QStringLiteral("COM9"));
        QCOMPARE(partial.friendName, QString());
        QCOMPARE(partial.vendorID, 0);
        QCOMPARE(partial.productID, 0);
    }

    // A key that is there reads back as the script's text of its value, null and undefined
    // included; only a missing key is empty text.
    void keysPresentButEmptyReadBackAsTheirScriptText_data()
    {
        // The value column is pasted into script source, and the text column is what the C++
        // string field must hold afterwards. For null that is the four-letter word, so an empty
        // check on the field does not catch it.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("null") << "null"
                              << "null";
        QTest::newRow("undefined") << "undefined"
                                   << "undefined";
        QTest::newRow("a number") << "7"
                                  << "7";
    }

    void keysPresentButEmptyReadBackAsTheirScriptText()
    {
        QFETCH(QString, value);
        QFETCH(QString, text);
        // arg() replaces every occurrence of %1, so one literal serves the three record types,
        // each of which picks its own keys. With null it begins ({portName: null, friendlyName:
        // null.
        const QString object =
            QStringLiteral("({portName: %1, friendlyName: %1, interfaceName: %1, addresses: [{address: %1}]})")
                .arg(value);
        const QextPortInfo port = qscriptvalue_cast<QextPortInfo>(evaluate(object));
        QCOMPARE(port.portName, text);
        // The literal has no physName key, so this field shows the missing case next to the
        // present one. The host and HID checks below are paired in the same way.
        QCOMPARE(port.physName, QString());
        const LocalHostInfo host = qscriptvalue_cast<LocalHostInfo>(evaluate(object));
        QCOMPARE(host.interfaceName, text);
        QCOMPARE(host.productName, QString());
        HIDDeviceInfo hid;
        // Called directly, since the engine has no converter for this record: a cast as used for
        // the other two would not reach this function.
        hidInfoFromScript(evaluate(object), hid);
        QCOMPARE(hid.friendlyName, text);
        QCOMPARE(hid.serialNumber, QString());
    }

    void usbEthernetRecordsCarryTheirAddressesAsObjects()
    {
        LocalHostInfo info;
        info.interfaceName = QStringLiteral("usb0");
        info.productName = QStringLiteral("Tavrin");
        info.productId = QStringLiteral("4");
        info.vendorId = QStringLiteral("21BC");
        info.hardwareAddress = QStringLiteral("02:00:00:00:00:01");
        // One IPv4 address and one link-local IPv6 address with a scope, so the flags and the
        // scope id can be told apart in the entry at index 1.
        info.addresses = {QHostAddress(QStringLiteral("169.254.3.4")), QHostAddress(QStringLiteral("fe80::1%usb0"))};
        script()->globalObject().setProperty(QStringLiteral("host"), script()->toScriptValue(info));
        // hardwareAddress was filled in above but is not among the keys: scripts do not get to see
        // it.
        QCOMPARE(evaluate(QStringLiteral("Object.keys(host).join(',')")).toString(),
                 QStringLiteral("interfaceName,productName,productId,vendorId,addresses"));
        // Reads one address entry as an object. The scope appears twice, inside the address text
        // and by itself as scopeId, and the two flags come out as false and true for IPv6.
        QCOMPARE(
            evaluate(QStringLiteral("var a = host.addresses[1]; [a.address, a.scopeId, a.isIP4, a.isIP6].join(' ')"))
                .toString(),
            QStringLiteral("fe80::1%usb0 usb0 false true"));
        // The second text is no address. It still takes up an entry, a null address, so the list
        // has size 2 and callers must check isNull() before using one.
        const LocalHostInfo back = qscriptvalue_cast<LocalHostInfo>(evaluate(
            QStringLiteral("({vendorId: '21BC', addresses: [{address: '10.0.0.2'}, {address: 'nonsense'}]})")));
        QCOMPARE(back.vendorId, QStringLiteral("21BC"));
        QCOMPARE(back.addresses.size(), 2);
        QCOMPARE(back.addresses.first().toString(), QStringLiteral("10.0.0.2"));
        QVERIFY(back.addresses.last().isNull());
        QVERIFY(back.hardwareAddress.isEmpty());
    }

    // A round trip through the two converter functions themselves, as nothing in the engine
    // applies them to this record.
    void hidRecordsConvertKeyByKey()
    {
        // Filled by position, in the order product id, vendor id, serial number, friendly name, as
        // the checks below bear out. All four are strings, so swapping two fields of the struct
        // would still compile.
        HIDDeviceInfo info{QStringLiteral("4"), QStringLiteral("8636"), QStringLiteral("A7"), QStringLiteral("Tavrin")};
        const QScriptValue value = hidInfoToScript(script(), info);
        QCOMPARE(value.property(QStringLiteral("vendorId")).toString(), QStringLiteral("8636"));
        HIDDeviceInfo back;
        hidInfoFromScript(value, back);
        QCOMPARE(back.serialNumber, QStringLiteral("A7"));
        QCOMPARE(back.friendlyName, QStringLiteral("Tavrin"));
        QCOMPARE(back.productId, QStringLiteral("4"));
    }


    // The globals registration defines, in the order of its steps: singletons with their
    // aliases, constructors and enum objects.
    void theScriptInterfaceIsPublishedInItsOrder()
    {
        // The order matters as well as the names, since the two lists are compared element by
        // element. A registration step that is moved needs its names moved here too.
        const QStringList expected = {"ferrowInterface",
                                      "window",
                                      "application",
                                      "cResult",
                                      "errorProvider",
                                      "MulticastDevice",
                                      "SerialDevice",
                                      "TcpDevice",
                                      "HIDDevice",
                                      "DeviceFileWorker",
                                      "DeviceXModemWorker",
                                      "TolvekTransferWorker",
                                      "DeviceInfo",
                                      "DeviceFile",
                                      "serviceManager",
                                      "StartTransactionRequest",
                                      "FirstTransactionStepRequest",
                                      "NextTransactionStepRequest",
                                      "WebUIStatusRequest",
                                      "ReportStepStatusRequest",
                                      "AbortTransactionRequest",
                                      "StartTransactionControllerRequest",
                                      "HttpDownloadRequest",
                                      "HttpUploadRequest",
                                      "HttpGetRequest",
                                      "HttpPostRequest",
                                      "ManualScanRequest",
                                      "BootModeRequest",
                                      "LogUploadRequest",
                                      "TmsType",
                                      "TransactionTypeEnum",
                                      "StepTypeEnum",
                                      "StepStatusType",
                                      "PortType",
                                      "XModemMode",
                                      "RateType",
                                      "UsbDevice",
                                      "UsbControlTransferWorker",
                                      "UsbBulkTransferWorker",
                                      "RequestType",
                                      "CommandType",
                                      "UsbFileTransferType"};
        // Collects the global object's properties in the order the iterator gives them. Names that
        // are not expected, such as the language's built-ins, are skipped, so a global added to
        // the program does not fail this test, but a missing or moved one does.
        QStringList published;
        QScriptValueIterator it(script()->globalObject());
        while (it.hasNext()) {
            it.next();
            if (expected.contains(it.name()))
                published << it.name();
        }
        QCOMPARE(published, expected);
    }

    // Strict equality shows that an alias holds the same script object as the main name. Two
    // separate conversions of one object would not compare equal, as the port test shows for its
    // wrappers.
    void singletonsAreTheProgramsOwnObjectsUnderEveryName()
    {
        QVERIFY(evaluate(QStringLiteral("window === ferrowInterface")).toBool());
        QVERIFY(evaluate(QStringLiteral("cResult === errorProvider")).toBool());
        QCOMPARE(evaluate(QStringLiteral("application")).toQObject(), QCoreApplication::instance());
        QCOMPARE(evaluate(QStringLiteral("ferrowInterface")).toQObject(), m_registrar->ferrowInterface());
        // The interface and the application object belong to the program. A collection must leave
        // both in place, and deleting the latter would take down the test program itself.
        script()->collectGarbage();
        QVERIFY(m_registrar->ferrowInterface());
        QVERIFY(QCoreApplication::instance());
    }

    // Each row is an expression whose result is compared as text. Rows that use step rely on the
    // test function, which publishes a step with status Complete before evaluating.
    void enumObjectsNameTheirValues_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a key") << "StepStatusType.getName(3)"
                               << "Processing";
        // A number without a key does not give undefined or an error but a text made from it, here
        // Unknown-7. Without an argument the same rule yields Unknown-undefined.
        QTest::newRow("no key") << "StepStatusType.getName(7)"
                                << "Unknown-7";
        QTest::newRow("a numeric text") << "StepStatusType.getName('3')"
                                        << "Processing";
        QTest::newRow("no argument") << "StepStatusType.getName()"
                                     << "Unknown-undefined";
        // getName is enumerable and comes after the keys, so a script that loops over an enum
        // object meets the function too and has to skip it.
        QTest::newRow("keys in declaration order") << "var k = []; for (var p in TmsType) k.push(p); k.join(',')"
                                                   << "Local,Remote,getName";
        // The status read from a step is an object that converts to a number, while the enum
        // object's entries are compared as numbers. Hence == holds here and === does not in the
        // next row.
        QTest::newRow("a step's status equals its key") << "step.StepStatus == StepStatusType.Complete"
                                                        << "true";
        QTest::newRow("but is no number") << "step.StepStatus === StepStatusType.Complete"
                                          << "false";
        QTest::newRow("and is named") << "StepStatusType.getName(step.StepStatus)"
                                      << "Complete";
        // Looks up both ways in one expression: from key to number (USB gives 4) and from number
        // to key (2 gives IP).
        QTest::newRow("port types") << "PortType.USB + ',' + PortType.getName(2)"
                                    << "4,IP";
        QTest::newRow("link enums") << "[XModemMode.XModem_1k, RateType.Rate460800, RequestType.END_READ_FILE, "
                                       "CommandType.SALE_OR_TRASNFER, UsbFileTransferType.Odometer].join(',')"
                                    << "2,2,217,215,24";
        QTest::newRow("a link's rate written and read as a number")
            << "var serial = new SerialDevice(); serial.baudRate = RateType.Rate460800; serial.baudRate == 2"
            << "true";
        // Nothing sets the mode, so this also fixes that a worker made by a script starts with
        // None.
        QTest::newRow("a worker's mode read as a number")
            << "new DeviceXModemWorker(new SerialDevice()).mode == XModemMode.None"
            << "true";
        QTest::newRow("transaction types") << "TransactionTypeEnum.UpdatemembershipInfo + StepTypeEnum.LocalFileCopy"
                                           << "110";
    }

    // The step is published for every row, including those that do not mention it, so that the
    // rows need no setup of their own.
    void enumObjectsNameTheirValues()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        TransactionStep step;
        step.setStepStatus(TransactionStep::Complete);
        script()->globalObject().setProperty(QStringLiteral("step"), script()->toScriptValue(&step));
        QCOMPARE(evaluate(expression).toString(), expected);
    }

    // Three writes of rising oddity: a known key, a number without a key, and a text. None is
    // refused, so C++ code that receives a status cannot assume it is one of the enumerators.
    void enumValuesFromScriptsReachTheProgramUnchecked()
    {
        TransactionStep step;
        script()->globalObject().setProperty(QStringLiteral("step"), script()->toScriptValue(&step));
        evaluate(QStringLiteral("step.StepStatus = StepStatusType.Failed"));
        QCOMPARE(step.StepStatus(), TransactionStep::Failed);
        evaluate(QStringLiteral("step.StepStatus = 42"));
        QCOMPARE(int(step.StepStatus()), 42);
        // The text is first converted to the number 3.7 and then cut to the integer 3, not rounded
        // to 4.
        evaluate(QStringLiteral("step.StepStatus = '3.7'"));
        QCOMPARE(int(step.StepStatus()), 3);
    }

    void anEnumItsClassDoesNotDeclareWarnsAndStillConverts()
    {
        // A separate engine without the program's registrar, so that StepStatusType is not already
        // published there and the typeof check below means something.
        QScriptEngine engine;
        MessageCapture capture;
        // Names DevicePort as the declaring class, though the enum belongs to TransactionStep. The
        // lookup by name in that meta-object fails, and this is what sets off the warning.
        registerEnum<TransactionStep::StepStatusType>(&engine, DevicePort::staticMetaObject,
                                                      QStringLiteral("StepStatusType"));
        QCOMPARE(capture.count(QStringLiteral(
                     "registerEnum: Could not find enum named: \"StepStatusType\" in metadata for class: DevicePort")),
                 1);
        QCOMPARE(engine.evaluate(QStringLiteral("typeof StepStatusType")).toString(), QStringLiteral("undefined"));
        // The missing enum object does not stop the converters from being installed: Waiting still
        // converts to 4, and 5 still converts to Failed.
        QCOMPARE(engine.toScriptValue(TransactionStep::Waiting).toInt32(), 4);
        QCOMPARE(qscriptvalue_cast<TransactionStep::StepStatusType>(engine.evaluate(QStringLiteral("5"))),
                 TransactionStep::Failed);
    }

    // Made on a device of the kind the worker needs, a worker is a child of that device; without
    // one, no worker is made, the script gets its own object back (with new) or undefined, and
    // the program goes on.
    void workerConstructorsTakeTheirKindOfDevice_data()
    {
        // An empty workerClass marks a row in which no worker may be made, and the test function
        // branches on it. The warning column counts just for those rows.
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("workerClass");
        QTest::addColumn<QString>("warning");
        // Used where the argument is a QObject of the wrong class. An argument that is no QObject,
        // such as a number, a text, null or a plain {}, leads to the other message, which names
        // the worker.
        const QString notADevice = QStringLiteral("Script cosntructor received an object, but it was not a device.");
        QTest::newRow("file worker on serial") << "new DeviceFileWorker(new SerialDevice())"
                                               << "DeviceFileWorker"
                                               << "";
        QTest::newRow("file worker on TCP, without new") << "DeviceFileWorker(new TcpDevice())"
                                                         << "DeviceFileWorker"
                                                         << "";
        QTest::newRow("XMODEM on HID") << "new DeviceXModemWorker(new HIDDevice())"
                                       << "DeviceXModemWorker"
                                       << "";
        // The row checks the class of the worker made, not its mode.
        QTest::newRow("XMODEM on USB, a mode ignored")
            << "new DeviceXModemWorker(new UsbDevice(), XModemMode.XModem_1k)"
            << "DeviceXModemWorker"
            << "";
        QTest::newRow("XMODEM on multicast") << "new DeviceXModemWorker(new MulticastDevice())"
                                             << "DeviceXModemWorker"
                                             << "";
        QTest::newRow("HID worker on HID") << "new TolvekTransferWorker(new HIDDevice())"
                                           << "TolvekTransferWorker"
                                           << "";
        QTest::newRow("USB control on USB") << "new UsbControlTransferWorker(new UsbDevice())"
                                            << "UsbControlTransferWorker"
                                            << "";
        QTest::newRow("USB bulk on USB") << "new UsbBulkTransferWorker(new UsbDevice())"
                                         << "UsbBulkTransferWorker"
                                         << "";
        // Being a device is not enough: this worker wants a HID device, and a USB one is turned
        // down with the same message as a record that is no device.
        QTest::newRow("HID worker on USB") << "new TolvekTransferWorker(new UsbDevice())"
                                           << "" << notADevice;
        QTest::newRow("USB bulk on serial") << "new UsbBulkTransferWorker(new SerialDevice())"
                                            << "" << notADevice;
        QTest::newRow("USB control on a record") << "new UsbControlTransferWorker(new DeviceInfo())"
                                                 << "" << notADevice;
        QTest::newRow("file worker without device")
            << "new DeviceFileWorker()"
            << ""
            << "Script cosntructor for DeviceFileWorker expects a device to be passed to it.";
        QTest::newRow("file worker on a number, without new")
            << "DeviceFileWorker(5)"
            << ""
            << "Script cosntructor for DeviceFileWorker expects a device to be passed to it.";
        QTest::newRow("XMODEM on a text")
            << "new DeviceXModemWorker('tty')"
            << ""
            << "Script cosntructor for DeviceXModemWorker expects a device to be passed to it.";
        // The message uses a different name from the script's constructor. The row has to repeat
        // the message's wording, since it is matched against the log.
        QTest::newRow("HID worker on nothing")
            << "TolvekTransferWorker(null)"
            << ""
            << "Script cosntructor for HIDTransferWorkerC expects a device to be passed to it.";
        QTest::newRow("USB control on a plain object")
            << "new UsbControlTransferWorker({})"
            << ""
            << "Script cosntructor for UsbControlTransferWorker expects a device to be passed to it.";
        QTest::newRow("USB bulk without device")
            << "UsbBulkTransferWorker()"
            << ""
            << "Script cosntructor for UsbBulkTransferWorker expects a device to be passed to it.";
    }

    void workerConstructorsTakeTheirKindOfDevice()
    {
        QFETCH(QString, expression);
        QFETCH(QString, workerClass);
        QFETCH(QString, warning);
        // Set up before the expression runs, so that a warning from the constructor is caught.
        MessageCapture capture;
        const QScriptValue made = evaluate(expression);
        // A refused device is reported through the log and not as a script exception, so a package
        // that makes this mistake keeps running. This holds for rows with and without a worker.
        QVERIFY2(!script()->hasUncaughtException(), qPrintable(made.toString()));
        if (workerClass.isEmpty()) {
            QVERIFY(!made.isQObject());
            // Decides what the script gets when no worker is made. With new the language hands
            // back the fresh plain object, as for new DeviceFileWorker(); DeviceFileWorker(5) as a
            // plain call gives undefined.
            const bool withNew = expression.startsWith(QLatin1String("new "));
            QCOMPARE(made.isObject(), withNew);
            QCOMPARE(made.isUndefined(), !withNew);
            QCOMPARE(capture.count(warning), 1);
            return;
        }
        QObject *worker = made.toQObject();
        QVERIFY(worker);
        QCOMPARE(QString::fromLatin1(worker->metaObject()->className()), workerClass);
        QVERIFY(worker->parent());
        // inherits() goes by class name along the meta-object chain, so one check covers the
        // serial, TCP, HID, USB and multicast devices of the rows.
        QVERIFY(worker->parent()->inherits("Device"));
        QCOMPARE(capture.count(QStringLiteral("Script cosntructor")), 0);
    }

    void twoWorkersOnOneDeviceAreIndependentChildren()
    {
        // The array returns the device along with its workers, so the parents can be compared with
        // the very object the script passed in.
        const QScriptValue pair = evaluate(
            QStringLiteral("var d = new SerialDevice(); [new DeviceFileWorker(d), new DeviceXModemWorker(d), d]"));
        QObject *first = pair.property(0).toQObject();
        QObject *second = pair.property(1).toQObject();
        QObject *device = pair.property(2).toQObject();
        // Must hold before the parents are read below, as both pointers are dereferenced there. It
        // also rules out that the second constructor hands back the first worker.
        QVERIFY(first && second && first != second);
        QCOMPARE(first->parent(), device);
        QCOMPARE(second->parent(), device);
    }

    // A script device interface crosses as itself and comes back through the proxy it keeps.
    void proxiesComeBackThroughTheWrapperTheyKeep_data()
    {
        // The expressions refer to a global named proxy, which the test function sets before
        // evaluating them. The flag says whether the conversion must find exactly that object.
        QTest::addColumn<QString>("expression");
        QTest::addColumn<bool>("isTheProxy");
        QTest::newRow("its cppProxy") << "({cppProxy: proxy})" << true;
        QTest::newRow("the runtime's __publicProxy") << "({__publicProxy: proxy})" << true;
        // The presence of the cppProxy key decides, not its value: with null in it, __publicProxy
        // is not tried and the proxy is not found.
        QTest::newRow("cppProxy before __publicProxy") << "({cppProxy: null, __publicProxy: proxy})" << false;
        // The key is looked up through the prototype chain, so a script object may inherit its
        // proxy and need not hold it itself.
        QTest::newRow("through the prototype") << "Object.create({cppProxy: proxy})" << true;
        // A direct wrapper of the proxy does not count. The conversion looks for the key on the
        // value and does not unwrap the value itself.
        QTest::newRow("a plain wrapper") << "proxy" << false;
        QTest::newRow("another object as cppProxy") << "({cppProxy: new DeviceInfo()})" << false;
        QTest::newRow("a number") << "5" << false;
        QTest::newRow("nothing") << "null" << false;
    }

    void proxiesComeBackThroughTheWrapperTheyKeep()
    {
        QFETCH(QString, expression);
        QFETCH(bool, isTheProxy);
        // Loading comes first because the script registers KeptInterface, and typeByName() below
        // can find the type only after that.
        QVERIFY(m_engine->loadFile(
            writeScript(QByteArrayLiteral("function KeptInterface(p) { this.kept = true; }\n"
                                          "KeptInterface.prototype.typeIdentifier = function () { return 'kept'; };\n"
                                          "KeptInterface.prototype.close = function () {};\n"
                                          "registrar.registerType('deviceInterface', 'KeptInterface');\n"))));
        DeviceInterface proxy(m_engine->typeByName(QStringLiteral("KeptInterface")));
        // Uses newQObject() and not toScriptValue(), since the latter would give the script's own
        // KeptInterface object, as the check on kept below shows. By default newQObject() leaves
        // ownership with C++, which the proxy on the stack needs.
        script()->globalObject().setProperty(QStringLiteral("proxy"), script()->newQObject(&proxy));
        DeviceInterface *back = qscriptvalue_cast<DeviceInterface *>(evaluate(expression));
        // Compares with the address of the proxy, so a row marked false would accept null as well
        // as some other object.
        QCOMPARE(back == &proxy, isTheProxy);
        // To the scripts it is its own script object.
        QVERIFY(script()->toScriptValue(&proxy).property(QStringLiteral("kept")).toBool());
        // A null interface becomes an invalid script value. This differs from a null port in a
        // list, which scripts see as null.
        QVERIFY(!script()->toScriptValue(static_cast<DeviceInterface *>(nullptr)).isValid());
    }

    // Covers a match, a QObject of another class, and values that are no QObject. All but the
    // first must give a null pointer, so a caller has to check before using the result.
    void objectsFromScriptsAreOfTheirClassOrNull_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<bool>("isObject");
        QTest::newRow("a record") << "new DeviceInfo()" << true;
        QTest::newRow("another class") << "new DeviceFile()" << false;
        QTest::newRow("a number") << "5" << false;
        QTest::newRow("a plain object") << "({})" << false;
        QTest::newRow("null") << "null" << false;
        QTest::newRow("undefined") << "undefined" << false;
    }

    void objectsFromScriptsAreOfTheirClassOrNull()
    {
        QFETCH(QString, expression);
        QFETCH(bool, isObject);
        QCOMPARE(qscriptvalue_cast<DeviceInfo *>(evaluate(expression)) != nullptr, isObject);
    }

    // Converts the object as its derived type and reads it back as the base. The cast on the
    // expected side gives both pointers the same type for the comparison.
    void aSubclassPassesForItsBase()
    {
        TransactionResponse response(nullptr);
        QCOMPARE(qscriptvalue_cast<ServiceResponse *>(script()->toScriptValue(&response)),
                 static_cast<ServiceResponse *>(&response));
    }

    // Without a converter the record crosses as an opaque variant with no vendorId to read. This
    // is why the HID tests above call hidInfoToScript() and hidInfoFromScript() themselves.
    void aHidRecordHasNoConverterInstalled()
    {
        QVERIFY(!script()
                     ->toScriptValue(QVariant::fromValue(HIDDeviceInfo()))
                     .property(QStringLiteral("vendorId"))
                     .isValid());
    }

    // The application hands its connected devices over before the package is loaded; given
    // after registration they reach the published object as well.
    void theProgramsDevicesReachTheScripts_data()
    {
        // Both rows must end in the same state. They differ in whether setConnectedDevices() runs
        // before or after preLoad().
        QTest::addColumn<bool>("beforeRegistration");
        QTest::newRow("given before registration") << true;
        QTest::newRow("given after registration") << false;
    }
    void theProgramsDevicesReachTheScripts()
    {
        QFETCH(bool, beforeRegistration);
        // The registry, its owner and the device list are locals in order of dependence, each
        // built on what stands above it.
        QObject owner;
        DeviceRegistry registry(&owner);
        ConnectedDevices devices(&registry, nullptr);
        auto *info = new DeviceInfo;
        // The line break at the end is part of the test data: scripts must get E5 without it.
        info->setESN(QStringLiteral("E5\r\n"));
        info->setEndPoint(QStringLiteral("/dev/ttyUSB0"));
        QVERIFY(registry.add(info));

        // The engine from init() has already been through registration, so the row that hands the
        // devices over earlier needs a new one. Emptying the pointer first destroys the old engine
        // before the next is constructed; reset() with a new object alone would overlap the two.
        m_engine.reset();
        m_engine.reset(new ScriptEngine);
        m_engine->setScriptDebuggerAttached(false);
        // The registrar from init() went with the old engine, so the pointer is set again here and
        // the steps of init() are repeated around the handover.
        m_registrar = new FerrowRegistrar(m_engine.data());
        m_registrar->setServiceManager(m_manager.data());
        m_engine->registrars.append(m_registrar);
        if (beforeRegistration)
            m_registrar->setConnectedDevices(&devices);
        QVERIFY(m_engine->preLoad());
        if (!beforeRegistration) {
            // Shows that the published object works without devices and reports an empty list, so
            // the E5 found below must come from the later call.
            QCOMPARE(evaluate(QStringLiteral("ferrowInterface.deviceInfoESNs().length")).toInt32(), 0);
            m_registrar->setConnectedDevices(&devices);
        }
        QCOMPARE(evaluate(QStringLiteral("ferrowInterface.deviceInfoESNs().join(',')")).toString(),
                 QStringLiteral("E5"));
        QCOMPARE(m_registrar->ferrowInterface()->connectedDevices(), &devices);
    }

    // init() has already registered the types, so each further attempt here must do no more than
    // log a message.
    void registrationRunsOnce()
    {
        MessageCapture capture;
        // A repeated preLoad() still reports success: registering twice is worth a warning but is
        // no failure.
        QVERIFY(m_engine->preLoad());
        QCOMPARE(capture.count(QStringLiteral("ScriptCppRegistrar::registerTypes: types are already registered")), 1);
        QVERIFY(evaluate(QStringLiteral("new DeviceInfo()")).isQObject());
        // A second package load (here of a package that is not there) registers nothing again.
        QObject *published = evaluate(QStringLiteral("ferrowInterface")).toQObject();
        // The package does not exist, but the attempt still reaches registration, as the count
        // rising from 1 to 2 shows. The capture adds up over the whole test.
        m_engine->loadPackage(QStringLiteral("/nonexistent/ScriptManifest.xml.package"));
        QCOMPARE(capture.count(QStringLiteral("ScriptCppRegistrar::registerTypes: types are already registered")), 2);
        QCOMPARE(evaluate(QStringLiteral("ferrowInterface")).toQObject(), published);
        // The pointer check above shows that the global was not replaced. This one shows that no
        // second interface was created beside it.
        QCOMPARE(m_registrar->findChildren<FerrowInterface *>().size(), 1);
    }
};

// Both classes with Q_OBJECT are defined in this .cpp file and not in a header, so their moc
// output has to be included below, after the definitions it refers to.
FERROW_TEST_MAIN(TestFerrowRegistrar)
#include "tst_ferrowregistrar.moc"
