#pragma once

#include "scripting/scriptingglobal.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class ScriptManifest;
class ScriptPackage;

// Reads and writes package files. A package file is qCompress output of a big-endian QDataStream
// (stream version of Qt 4.6/4.7): a signed 32-bit entry count, then per manifest entry its file
// name and version (QString) and its body (QByteArray: qCompress of the script's bytes, or a null
// array when the script could not be read when the package was written). The sub-path is not
// stored.
class FERROW_SCRIPTING_EXPORT ScriptPackageWorker : public QObject
{
    Q_OBJECT
public:
    // The stream version of every package file; Qt 5 still writes it, so packages stay readable
    // by every program that reads the format.
    static constexpr int StreamVersion = 12; // QDataStream::Qt_4_6, the same encoding as Qt_4_7

    // One script as a package file holds it. A missing script (one that could not be read) is
    // stored with a null body, which reads back as no body at all.
    struct Entry
    {
        QString fileName;
        QString version;
        QByteArray body;
        bool missing = false;
    };

    explicit ScriptPackageWorker(QObject *parent = nullptr);

    // The bytes of a package file holding these entries in their order: every writer of package
    // files goes through here, so the layout is kept in one place.
    static QByteArray packageBytes(const QList<Entry> &entries);

    // A new package with no parent (the caller owns it), or null when the file is missing or
    // cannot be opened. Damaged data gives the entries read before the damage, with a warning.
    ScriptPackage *createFromFile(const QString &path);
    // A new package whose bodies are read from the manifest's files under basePath, keyed by
    // their full paths.
    ScriptPackage *createFromManifest(ScriptManifest *manifest, const QString &basePath);
    // Writes the package's manifest with bodies read from disk under basePath. Never overwrites
    // an existing file.
    bool saveToFile(const QString &path, const QString &basePath, ScriptPackage *package);
};
