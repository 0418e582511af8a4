/*
 * Holds the checks behind a device file's size and names.
 */
#include "records/devicefile.h"

#include "core/zombiewatcher.h"

DeviceFile::DeviceFile(QObject *parent) : QObject(parent)
{
    ZombieWatcher::watchObject(this);
}

void DeviceFile::setExpectedSize(qint64 size)
{
    // Size and flag change together: 0 or -5 clears both, 1 is the smallest size kept.
    if (size < 1) {
        m_expectedSize = 0;
        m_hasExpectedSize = false;
        return;
    }
    m_expectedSize = size;
    m_hasExpectedSize = true;
}

void DeviceFile::addFileName(const QString &name)
{
    // "A.TXT" and "a.txt" are both kept here, though hasFileName() matches either one.
    if (!m_fileNames.contains(name, Qt::CaseSensitive))
        m_fileNames.append(name);
}

bool DeviceFile::hasFileName(const QString &name) const
{
    return m_fileNames.contains(name, Qt::CaseInsensitive);
}
