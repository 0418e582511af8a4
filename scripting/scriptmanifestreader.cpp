/*
 * Turns a manifest file into a ScriptManifest in one forward pass over the XML. read opens the
 * file, verifyRoot moves onto the root element, and readScripts walks its children, handing each
 * script entry to readScriptFile. They share one stream reader, so each step must leave it where
 * the next one expects it.
 */
#include "scripting/scriptmanifestreader.h"

#include "scripting/scriptmanifest.h"

#include <QDebug>
#include <QFile>
#include <QXmlStreamReader>

ScriptManifestReader::ScriptManifestReader(QObject *parent) : QObject(parent) { }

ScriptManifest *ScriptManifestReader::readFile(const QString &path)
{
    ScriptManifestReader reader;
    return reader.read(path);
}

ScriptManifest *ScriptManifestReader::read(const QString &path)
{
    qDebug() << "Reading script manifest:" << path;
    auto *manifest = new ScriptManifest();
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return manifest;

    QXmlStreamReader reader(&file);
    if (verifyRoot(&reader))
        readScripts(&reader, manifest);
    // The entries read before the error stay; the warning lets a package build notice the damage.
    if (reader.hasError())
        qWarning() << "ScriptManifestReader::read: stopped at line" << reader.lineNumber() << "of" << path << ":"
                   << reader.errorString();
    return manifest;
}

bool ScriptManifestReader::verifyRoot(QXmlStreamReader *reader)
{
    return reader->readNextStartElement() && reader->name() == QLatin1String("ScriptManifest");
}

void ScriptManifestReader::readScripts(QXmlStreamReader *reader, ScriptManifest *manifest)
{
    // The call returns false at the root's end tag and also on an XML error, so both end the loop.
    while (reader->readNextStartElement()) {
        if (reader->name() == QLatin1String("ScriptFile"))
            readScriptFile(reader, manifest);
        else
            reader->skipCurrentElement();
    }
}

void ScriptManifestReader::readScriptFile(QXmlStreamReader *reader, ScriptManifest *manifest)
{
    // The attributes are taken before the skip moves the reader on. Without that skip, the loop in
    // readScripts would take this element's end tag for the end of the root.
    const QXmlStreamAttributes attributes = reader->attributes();
    const QString fileName = attributes.value(QLatin1String("fileName")).toString();
    const QString version = attributes.value(QLatin1String("version")).toString();
    const QString subPath = attributes.value(QLatin1String("subPath")).toString();
    reader->skipCurrentElement();
    manifest->addFile(fileName, version, subPath);
}
