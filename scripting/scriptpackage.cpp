/*
 * Stores script bodies by name and signals when one is added, replaced or removed, or a manifest
 * is set.
 */
#include "scripting/scriptpackage.h"

#include "scripting/scriptmanifest.h"

ScriptPackage::ScriptPackage(QObject *parent) : QObject(parent) { }

void ScriptPackage::setManifest(ScriptManifest *manifest)
{
    m_manifest = manifest;
    if (manifest)
        manifest->setParent(this);
    emit manifestChanged(manifest);
}

QByteArray ScriptPackage::getScriptContent(const QString &fileName) const
{
    return m_contents.value(fileName);
}

void ScriptPackage::setScriptContent(const QString &fileName, const QByteArray &content)
{
    // Asked before the insert, after which the name would exist in either case.
    const bool existed = m_contents.contains(fileName);
    m_contents.insert(fileName, content);
    if (existed)
        emit scriptContentChanged(fileName);
    else
        emit scriptContentAdded(fileName);
}

void ScriptPackage::removeScriptContent(const QString &fileName)
{
    // Removing an unknown name emits nothing.
    if (m_contents.remove(fileName) > 0)
        emit scriptContentRemoved(fileName);
}
