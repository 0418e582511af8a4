#include "platform/sysfsnetinterfaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// ARPHRD_ETHER in the interface's "type".
constexpr int EthernetType = 1;

QString readAttribute(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

QString hexId(const QString &sysfsText)
{
    bool ok = false;
    const int value = sysfsText.toInt(&ok, 16);
    return ok ? QString::number(value, 16).toUpper() : QString();
}
} // namespace

QList<SysfsNetInterfaces::Interface> SysfsNetInterfaces::interfaces(bool *ok) const
{
    QList<Interface> result;
    const QDir classDir(m_sysRoot + QLatin1String("/class/net"));
    const QString resolvedRoot = QFileInfo(m_sysRoot).canonicalFilePath();
    *ok = classDir.exists() && classDir.isReadable();
    if (!*ok)
        return result;
    const QStringList names = classDir.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const QString entry = classDir.filePath(name);
        if (readAttribute(entry + QLatin1String("/type")).toInt() != EthernetType)
            continue;
        const QString device = QFileInfo(entry + QLatin1String("/device")).canonicalFilePath();
        if (device.isEmpty())
            continue;
        Interface info;
        info.name = name;
        for (QString dir = device; dir.startsWith(resolvedRoot + QLatin1Char('/')); dir = QFileInfo(dir).path()) {
            if (!QFileInfo::exists(dir + QLatin1String("/idVendor")))
                continue;
            info.vendorId = hexId(readAttribute(dir + QLatin1String("/idVendor")));
            info.productId = hexId(readAttribute(dir + QLatin1String("/idProduct")));
            info.productName = readAttribute(dir + QLatin1String("/product"));
            break;
        }
        result.append(info);
    }
    return result;
}
