#pragma once

#include "core/statusresult.h"
#include "records/devicefile.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

// The kinds of file a device holds, found by file type (exact text) or by file name (any letter
// case). Scripts fill and read it through the device record's fileSet.
class DeviceFileSet : public QObject
{
    Q_OBJECT
public:
    explicit DeviceFileSet(QObject *parent = nullptr);

    // Takes the file as a child and stores it under its type, replacing a file of the same type
    // (which stays a child but is no longer found). Refuses a file without a type ("DEV_001")
    // and a file one of whose names a stored file already holds ("DEV_002").
    Q_INVOKABLE StatusResult addFile(DeviceFile *file);
    // The file stored under exactly that type; null when there is none or it was destroyed.
    Q_INVOKABLE DeviceFile *getFile(const QString &type) const;
    // The first stored file that holds the name in any letter case; null when none does.
    Q_INVOKABLE DeviceFile *getFileByName(const QString &name) const;

private:
    QHash<QString, QPointer<DeviceFile>> m_files;
};
