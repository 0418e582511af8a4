/*
 * Addresses form POSTs to HttpService's "post" action and encodes their fields.
 */
#include "web/client/httppostrequest.h"

namespace {
QByteArray formEncode(const QString &text)
{
    // Blanks are left raw, then become "+"; a real plus is already "%2B" by then: "a b+c" gives
    // "a+b%2Bc".
    return QUrl::toPercentEncoding(text, QByteArrayLiteral(" ")).replace(' ', '+');
}
}

HttpPostRequest::HttpPostRequest(QObject *parent) : ServiceRequest(parent)
{
    setServiceTarget(QStringLiteral("HttpService"));
    setAction(QStringLiteral("post"));
}

QByteArray HttpPostRequest::formBody(const QVariantMap &params)
{
    QByteArray body;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        if (!body.isEmpty())
            body += '&';
        body += formEncode(it.key()) + '=' + formEncode(it.value().toString());
    }
    return body;
}
