#pragma once

#include "scripting/scriptingglobal.h"

#include <QObject>
#include <QString>

// One entry of a script manifest: a script's file name (also the key of its body in a package and
// the name the script engine reports in exceptions), a free-text version, and the folder of the
// script relative to the manifest's folder. Immutable once made.
class FERROW_SCRIPTING_EXPORT ScriptFile : public QObject
{
    Q_OBJECT
public:
    ScriptFile(const QString &fileName, const QString &version, const QString &subPath, QObject *parent = nullptr);

    QString fileName() const { return m_fileName; }
    QString version() const { return m_version; }
    QString subPath() const { return m_subPath; }

    // The script's path under basePath: basePath, the sub-path (without a leading "/"), the file
    // name, with exactly the separators needed between them.
    QString fullPath(const QString &basePath) const;

private:
    const QString m_fileName;
    const QString m_version;
    const QString m_subPath;
};
