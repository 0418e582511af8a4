/*
 * Opens one end point and checks how the open was refused. The capture and the error spy are
 * declared before m_result, so both already listen when device.open() runs in the initialiser
 * list.
 */
#include "tests/support/devices/openattempt.h"

#include "core/errorprovider.h"
#include "devices/links/device.h"

#include <QTest>

OpenAttempt::OpenAttempt(Device &device, const QString &endPoint)
    : m_errors(&device, &Device::errorOccurred), m_endPoint(endPoint), m_result(device.open(endPoint))
{
}

void OpenAttempt::verifyRefused(const QString &code, const QString &warning) const
{
    QCOMPARE(m_result.flattenErrorCodes(), QStringList({"CCO_003", code}));
    // QCOMPARE leaves the function on a mismatch, so at(0) is reached only with one report.
    QCOMPARE(m_errors.size(), 1);
    const StatusResult own = m_errors.at(0).at(0).value<StatusResult>();
    QCOMPARE(own.errorCode(), code);
    if (code == "CCO_009")
        QCOMPARE(own.errorString(), ErrorProvider::Helper().getError("CCO_009", {m_endPoint, "NA"}));
    else
        QCOMPARE(own.errorString(), ErrorProvider::Helper().getError("CCO_006", {m_endPoint}));
    if (!warning.isEmpty())
        QVERIFY2(m_capture.contains(warning), qPrintable(m_capture.messages().join('\n')));
}
