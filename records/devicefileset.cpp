#include "records/devicefileset.h"

#include "core/errorprovider.h"
#include "core/zombiewatcher.h"

#include <QtDebug>

namespace {
const QString addFileSource = QStringLiteral("DeviceFileSet::addFile");
}

DeviceFileSet::DeviceFileSet(QObject *parent) : QObject(parent)
{
    ZombieWatcher::watchObject(this);
    // Scripts pass and receive files through the invokable methods, which they can call only
    // once the pointer type is known to the meta-type system.
    qRegisterMetaType<DeviceFile *>();
}

StatusResult DeviceFileSet::addFile(DeviceFile *file)
{
    // A script may hand over anything; what is not a file has no file type either.
    if (!file || file->fileType().isNull())
        return ErrorProvider::Helper().Warning(QStringLiteral("DEV_001"), addFileSource);

    const QStringList names = file->fileNames();
    for (const QString &name : names) {
        for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
            const DeviceFile *held = it.value().data();
            if (held && held->hasFileName(name)) {
                return ErrorProvider::Helper().Warning(QStringLiteral("DEV_002"), addFileSource,
                                                       {file->fileType(), name, held->fileType()});
            }
        }
    }

    file->setParent(this);
    m_files.insert(file->fileType(), file);
    return ErrorProvider::Helper().Success();
}

DeviceFile *DeviceFileSet::getFile(const QString &type) const
{
    const auto it = m_files.constFind(type);
    if (it == m_files.cend()) {
        qDebug() << "DeviceFileSet:getFile: no known DeviceFile for type: " << type;
        return nullptr;
    }
    return it.value().data();
}

DeviceFile *DeviceFileSet::getFileByName(const QString &name) const
{
    for (auto it = m_files.cbegin(); it != m_files.cend(); ++it) {
        DeviceFile *file = it.value().data();
        if (file && file->hasFileName(name)) {
            qDebug() << "DeviceFileSet has a fileName: " << name << " True/False = " << true;
            return file;
        }
    }
    qDebug() << "DeviceFileSet:getFileByName: no known file type for file: " << name;
    return nullptr;
}
