#pragma once

#include "core/statusresult.h"
#include "tests/support/messagecapture.h"

#include <QDebug>
#include <QSignalSpy>

class Device;

// A link owned by `parent`, opened at `endPoint`. A failed open is only logged: the test that
// goes on to use the link fails on it with the reason in its output.
template<typename Link> Link *openLink(QObject *parent, const QString &endPoint)
{
    auto *link = new Link(parent);
    const StatusResult result = link->open(endPoint);
    if (!result.isSuccessful())
        qWarning() << "open failed" << result.flattenErrorCodes();
    return link;
}

// Opens a link at one end point while watching what it reports and logs: the end-point tables of
// the HID and the vendor USB links check a refused open the same way.
class OpenAttempt
{
public:
    OpenAttempt(Device &device, const QString &endPoint);

    const StatusResult &result() const { return m_result; }

    // The open failed with "CCO_003" over `code`, the link reported `code` once with its message
    // for this end point, and `warning` (when not empty) was logged. Failures are recorded with
    // QTest, so the caller checks QTest::currentTestFailed() before going on.
    void verifyRefused(const QString &code, const QString &warning) const;

private:
    MessageCapture m_capture;
    QSignalSpy m_errors;
    QString m_endPoint;
    StatusResult m_result;
};
