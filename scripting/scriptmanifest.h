#pragma once

#include "scripting/scriptingglobal.h"

#include <QList>
#include <QObject>
#include <QStringList>

class ScriptFile;

// The ordered list of scripts of a package or a script folder; the order is evaluation order.
// Every entry is a Qt child of the manifest.
class FERROW_SCRIPTING_EXPORT ScriptManifest : public QObject
{
    Q_OBJECT
public:
    explicit ScriptManifest(QObject *parent = nullptr);

    ScriptFile *addFile(const QString &fileName, const QString &version, const QString &subPath);
    QList<ScriptFile *> scripts() const { return m_scripts; }
    // fullPath(basePath) of every entry, in order.
    QStringList scriptFiles(const QString &basePath) const;

private:
    QList<ScriptFile *> m_scripts;
};
