#pragma once

#include "transactions/model/tmsresponse.h"

#include <QList>
#include <QMetaType>

// The answer to "setStepStatus" and "getWebUIStatus": one number, whose meaning is the
// script's business.
class WebUIStatusResponse : public TMSResponse
{
    Q_OBJECT
    Q_PROPERTY(int result READ result)

public:
    explicit WebUIStatusResponse(ServiceRequest *request, QObject *parent = nullptr);
    WebUIStatusResponse(ServiceResponse *webAnswer, ServiceRequest *request, QObject *parent = nullptr);

    int result() const { return m_result; }
    void setResult(int status, int delay);

protected:
    // A number, or a text holding a decimal number; anything else reads as 0.
    void finishWithVariantResult(const QVariant &value) override;

private:
    int m_result = 0;
};

Q_DECLARE_METATYPE(WebUIStatusResponse *)
Q_DECLARE_METATYPE(QList<WebUIStatusResponse *>)
