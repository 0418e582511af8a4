/*
 * Builds the ordered script list and turns it into full paths.
 */
#include "scripting/scriptmanifest.h"

#include "scripting/scriptfile.h"

ScriptManifest::ScriptManifest(QObject *parent) : QObject(parent) { }

ScriptFile *ScriptManifest::addFile(const QString &fileName, const QString &version, const QString &subPath)
{
    // Being its Qt parent, the manifest deletes the entry; callers must not keep the returned
    // pointer longer.
    auto *file = new ScriptFile(fileName, version, subPath, this);
    m_scripts.append(file);
    return file;
}

QStringList ScriptManifest::scriptFiles(const QString &basePath) const
{
    QStringList paths;
    for (const ScriptFile *file : m_scripts)
        paths << file->fullPath(basePath);
    return paths;
}
