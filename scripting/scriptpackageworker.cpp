/*
 * Converts between package files, script folders and ScriptPackage objects. Reading unpacks the
 * whole file, then each body on its own; packageBytes does the reverse, so a change to one side
 * needs the same change to the other. saveToFile uses only the package's manifest and reads the
 * bodies afresh from disk, so bodies held in memory are not what gets written. Problems in the
 * data are logged, and reading keeps what came before them.
 */
#include "scripting/scriptpackageworker.h"

#include "scripting/scriptfile.h"
#include "scripting/scriptmanifest.h"
#include "scripting/scriptpackage.h"

#include <QDataStream>
#include <QDebug>
#include <QFile>
#include <QtEndian>

// Ties the plain number in the header, which does not include QDataStream, to Qt's own constant.
static_assert(ScriptPackageWorker::StreamVersion == QDataStream::Qt_4_6, "package stream version");

namespace {

// zlib's default level.
constexpr int CompressionLevel = -1;
// qCompress puts the uncompressed length, as a big-endian 32-bit number, before the zlib data.
constexpr int LengthHeaderSize = 4;
// Deflate never packs more than 1032 bytes into one, so a length header that claims more than
// that ratio of the data behind it is damage, and must not make the reader reserve gigabytes.
constexpr quint64 MaximumDeflateRatio = 1032;
constexpr quint64 LengthSlack = 1024;

// qUncompress with a check of the stored length first; empty on damage (with a warning naming
// what was being read).
QByteArray uncompressChecked(const QByteArray &data, const char *what, const QString &name)
{
    if (data.size() <= LengthHeaderSize) {
        // qCompress of empty data is four zero bytes.
        if (data.size() == LengthHeaderSize && qFromBigEndian<quint32>(data.constData()) == 0)
            return QByteArray();
        qWarning() << "ScriptPackageWorker: damaged" << what << name << ": only" << data.size() << "bytes";
        return QByteArray();
    }
    const quint64 declared = qFromBigEndian<quint32>(data.constData());
    // For 14 bytes of data, 10 lie behind the header, so up to 10 * 1032 + 1024 = 11344 bytes are
    // accepted. The 64-bit type keeps the product from overflowing.
    const quint64 plausible = quint64(data.size() - LengthHeaderSize) * MaximumDeflateRatio + LengthSlack;
    if (declared > plausible) {
        qWarning() << "ScriptPackageWorker: damaged" << what << name << ": claims" << declared << "bytes from"
                   << data.size();
        return QByteArray();
    }
    const QByteArray result = qUncompress(data);
    // An empty result is an error only if the header promised bytes.
    if (result.isEmpty() && declared > 0)
        qWarning() << "ScriptPackageWorker: damaged" << what << name << ": not a compressed stream";
    return result;
}

// Used by both the reader and the writer, so that their encodings cannot drift apart.
void prepareStream(QDataStream &stream)
{
    stream.setVersion(ScriptPackageWorker::StreamVersion);
    stream.setByteOrder(QDataStream::BigEndian);
}

} // namespace

ScriptPackageWorker::ScriptPackageWorker(QObject *parent) : QObject(parent) { }

ScriptPackage *ScriptPackageWorker::createFromFile(const QString &path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray compressed = file.readAll();
    file.close();

    auto *manifest = new ScriptManifest();
    auto *package = new ScriptPackage();
    package->setManifest(manifest);

    // Damage here yields an empty array; reading the count then fails, and the caller gets a
    // package with an empty manifest rather than null.
    const QByteArray data = uncompressChecked(compressed, "package", path);
    QDataStream in(data);
    prepareStream(in);

    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok) {
        qWarning() << "ScriptPackageWorker::createFromFile: no entry count in" << path;
        return package;
    }
    if (count < 0) {
        qWarning() << "ScriptPackageWorker::createFromFile: negative entry count" << count << "in" << path;
        return package;
    }

    // The count is only trusted as far as the data goes: a damaged count must not keep the
    // reader busy with billions of empty entries.
    for (qint32 index = 0; index < count; ++index) {
        if (in.atEnd()) {
            qWarning() << "ScriptPackageWorker::createFromFile: package" << path << "ends after" << index << "of"
                       << count << "entries";
            break;
        }
        QString fileName;
        QString version;
        QByteArray body;
        in >> fileName >> version >> body;
        // Checked before anything is stored, so a half-read entry reaches neither the manifest nor
        // the bodies.
        if (in.status() != QDataStream::Ok) {
            qWarning() << "ScriptPackageWorker::createFromFile: entry" << index << "of" << count << "in" << path
                       << "is damaged; reading stops there";
            break;
        }
        // The entry is listed even if it has no body, which keeps the manifest complete. A script
        // missing at packing time has a null array here and gets no content; an empty script was
        // packed as four zero bytes, so it gets an empty content and hasScriptContent is true for
        // it. If two entries share a name, the later body replaces the earlier one.
        manifest->addFile(fileName, version, QString());
        if (!body.isEmpty())
            package->setScriptContent(fileName, uncompressChecked(body, "script", fileName));
    }
    return package;
}

ScriptPackage *ScriptPackageWorker::createFromManifest(ScriptManifest *manifest, const QString &basePath)
{
    // Takes over the manifest as a Qt child, so the caller must not delete it separately. An
    // unreadable script keeps its manifest entry but gets no content.
    auto *package = new ScriptPackage();
    package->setManifest(manifest);
    if (!manifest)
        return package;
    const QStringList paths = manifest->scriptFiles(basePath);
    for (const QString &fullPath : paths) {
        QFile file(fullPath);
        if (file.open(QIODevice::ReadOnly))
            package->setScriptContent(fullPath, file.readAll());
        else
            qWarning() << "ScriptPackageWorker::createFromManifest: script file" << fullPath << "does not exist";
    }
    return package;
}

QByteArray ScriptPackageWorker::packageBytes(const QList<Entry> &entries)
{
    QByteArray data;
    {
        // Bodies are compressed one by one and the whole stream once more, matching the two
        // unpacking steps in createFromFile. A missing script is written as a null array, not as
        // compressed empty data, which is how a reader tells it from an empty script. No entries
        // at all still give a count of 0.
        QDataStream out(&data, QIODevice::WriteOnly);
        prepareStream(out);
        out << qint32(entries.size());
        for (const Entry &entry : entries)
            out << entry.fileName << entry.version
                << (entry.missing ? QByteArray() : qCompress(entry.body, CompressionLevel));
    }
    return qCompress(data, CompressionLevel);
}

bool ScriptPackageWorker::saveToFile(const QString &path, const QString &basePath, ScriptPackage *package)
{
    if (QFile::exists(path))
        return false;
    if (!package || !package->manifest()) {
        qWarning() << "ScriptPackageWorker::saveToFile: no manifest to save to" << path;
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;

    QList<Entry> entries;
    const QList<ScriptFile *> scripts = package->manifest()->scripts();
    for (const ScriptFile *script : scripts) {
        const QString fullPath = script->fullPath(basePath);
        QFile scriptFile(fullPath);
        Entry entry{script->fileName(), script->version(), QByteArray(), false};
        if (scriptFile.open(QIODevice::ReadOnly)) {
            entry.body = scriptFile.readAll();
        } else {
            qWarning() << "ScriptPackageWorker::saveToFile: script file" << fullPath << "does not exist";
            // Keeps the entry and its place in the order; one unreadable script does not stop the
            // package from being written.
            entry.missing = true;
        }
        entries.append(entry);
    }

    const QByteArray compressed = packageBytes(entries);
    // The flush brings out write errors still hidden in the file's buffer, such as a full disk,
    // before success is reported.
    const bool written = file.write(compressed) == compressed.size() && file.flush();
    file.close();
    if (!written) {
        // A partial package would load as a damaged one at the next start; better none at all.
        qWarning() << "ScriptPackageWorker::saveToFile: could not write" << path << ":" << file.errorString();
        file.remove();
        return false;
    }
    return true;
}
