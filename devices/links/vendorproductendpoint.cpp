/*
 * Splits an end point at its first two separators; without both, the result keeps its defaults.
 */
#include "devices/links/vendorproductendpoint.h"

VendorProductEndPoint VendorProductEndPoint::parse(const QString &endPoint)
{
    static const QString Separator = QStringLiteral("::");
    VendorProductEndPoint result;
    const int first = endPoint.indexOf(Separator);
    const int second = first < 0 ? -1 : endPoint.indexOf(Separator, first + Separator.size());
    if (second < 0)
        return result;
    result.parsed = true;
    result.vendorId = endPoint.left(first).toUShort();
    // In "8636::4::A::B" the separators are at 4 and 7, so one character from 6 is the product id.
    result.productId = endPoint.mid(first + Separator.size(), second - first - Separator.size()).toUShort();
    result.serialNumber = endPoint.mid(second + Separator.size());
    return result;
}
