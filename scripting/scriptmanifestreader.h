#pragma once

#include "scripting/scriptingglobal.h"

#include <QObject>

class QXmlStreamReader;
class ScriptManifest;

// Reads a manifest XML file: root "ScriptManifest", one "ScriptFile" child per script with the
// attributes "fileName", "version" and "subPath". Other elements are skipped; an XML error ends
// the reading and keeps the entries read so far.
class FERROW_SCRIPTING_EXPORT ScriptManifestReader : public QObject
{
    Q_OBJECT
public:
    explicit ScriptManifestReader(QObject *parent = nullptr);

    // A new manifest with no parent, owned by the caller; never null, empty when the file is
    // missing or not a manifest.
    ScriptManifest *read(const QString &path);
    static ScriptManifest *readFile(const QString &path);

    bool verifyRoot(QXmlStreamReader *reader);
    void readScripts(QXmlStreamReader *reader, ScriptManifest *manifest);
    void readScriptFile(QXmlStreamReader *reader, ScriptManifest *manifest);
};
