#pragma once

#include "scripting/scriptingglobal.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include "scripting/scriptmanifest.h"

// A script package in memory: the manifest (its entries in evaluation order) and the script
// bodies, uncompressed, keyed by name.
class FERROW_SCRIPTING_EXPORT ScriptPackage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ScriptManifest *manifest READ manifest WRITE setManifest NOTIFY manifestChanged)
public:
    explicit ScriptPackage(QObject *parent = nullptr);

    ScriptManifest *manifest() const { return m_manifest; }
    // The package becomes the manifest's Qt parent.
    void setManifest(ScriptManifest *manifest);

    // The stored body, or an empty array; a lookup never adds an entry.
    QByteArray getScriptContent(const QString &fileName) const;
    bool hasScriptContent(const QString &fileName) const { return m_contents.contains(fileName); }
    void setScriptContent(const QString &fileName, const QByteArray &content);
    void removeScriptContent(const QString &fileName);

signals:
    void manifestChanged(ScriptManifest *newValue);
    void scriptContentAdded(const QString &fileName);
    void scriptContentRemoved(const QString &fileName);
    void scriptContentChanged(const QString &fileName);

private:
    ScriptManifest *m_manifest = nullptr;
    QHash<QString, QByteArray> m_contents;
};
