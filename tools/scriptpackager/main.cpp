// scriptpackager: reads a manifest (a folder holding "ScriptManifest.xml", or the manifest file
// itself), and writes the package file of its scripts. Every listed script must exist: the
// program would otherwise load an empty script without a word. The written package is read back
// and compared with the scripts before the tool reports success.

#include "scripting/scriptfile.h"
#include "scripting/scriptmanifest.h"
#include "scripting/scriptmanifestreader.h"
#include "scripting/scriptpackage.h"
#include "scripting/scriptpackageworker.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QScopedPointer>
#include <QTextStream>

namespace {

const QString ManifestFileName = QStringLiteral("ScriptManifest.xml");

int fail(const QString &message)
{
    QTextStream(stderr) << "scriptpackager: " << message << '\n';
    return 1;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("scriptpackager"));
    // The script library's debug lines ("Reading script manifest: ...") belong in the program's
    // log; in a build they are noise. Its warnings say what is wrong with a manifest and stay.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Builds a script package from a manifest and its scripts."));
    parser.addHelpOption();
    const QCommandLineOption force({QStringLiteral("f"), QStringLiteral("force")},
                                   QStringLiteral("Replace the output file when it exists."));
    parser.addOption(force);
    parser.addPositionalArgument(QStringLiteral("manifest"),
                                 QStringLiteral("Folder holding ScriptManifest.xml, or the manifest file."));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("Package file to write."));
    parser.process(app);

    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 2)
        return fail(QStringLiteral("expected a manifest and an output file; see --help"));

    QFileInfo manifestInfo(arguments.at(0));
    if (manifestInfo.isDir())
        manifestInfo = QFileInfo(QDir(manifestInfo.filePath()).filePath(ManifestFileName));
    if (!manifestInfo.isFile())
        return fail(QStringLiteral("no manifest at %1").arg(manifestInfo.filePath()));
    const QString basePath = manifestInfo.absolutePath();
    const QString output = QFileInfo(arguments.at(1)).absoluteFilePath();

    ScriptPackage package;
    package.setManifest(ScriptManifestReader::readFile(manifestInfo.absoluteFilePath()));
    const QList<ScriptFile *> scripts = package.manifest()->scripts();
    if (scripts.isEmpty())
        return fail(QStringLiteral("the manifest %1 lists no scripts").arg(manifestInfo.filePath()));

    QStringList problems;
    QStringList names;
    for (const ScriptFile *script : scripts) {
        if (script->fileName().isEmpty())
            problems << QStringLiteral("an entry has no fileName");
        else if (names.contains(script->fileName()))
            problems
                << QStringLiteral("%1 is listed twice; a package keys scripts by file name").arg(script->fileName());
        else if (!QFileInfo(script->fullPath(basePath)).isFile())
            problems << QStringLiteral("%1 does not exist").arg(script->fullPath(basePath));
        names << script->fileName();
    }
    if (!problems.isEmpty())
        return fail(problems.join(QStringLiteral("\nscriptpackager: ")));

    if (QFileInfo::exists(output) && !parser.isSet(force))
        return fail(QStringLiteral("%1 exists; use --force to replace it").arg(output));
    QDir().mkpath(QFileInfo(output).absolutePath());

    // Written beside the output and moved over it at the end, so that an interrupted build never
    // leaves half a package where the program looks for one.
    const QString partial = output + QStringLiteral(".partial");
    QFile::remove(partial);
    ScriptPackageWorker worker;
    if (!worker.saveToFile(partial, basePath, &package))
        return fail(QStringLiteral("could not write %1").arg(partial));

    QScopedPointer<ScriptPackage> written(worker.createFromFile(partial));
    bool same = written && written->manifest()->scripts().size() == scripts.size();
    for (int i = 0; same && i < scripts.size(); ++i) {
        const ScriptFile *entry = written->manifest()->scripts().at(i);
        same = entry->fileName() == scripts.at(i)->fileName() && entry->version() == scripts.at(i)->version()
            && written->getScriptContent(entry->fileName()) == fileBytes(scripts.at(i)->fullPath(basePath));
    }
    if (!same) {
        QFile::remove(partial);
        return fail(QStringLiteral("the package read back differs from the scripts"));
    }

    if (QFileInfo::exists(output) && !QFile::remove(output)) {
        QFile::remove(partial);
        return fail(QStringLiteral("could not replace %1").arg(output));
    }
    if (!QFile::rename(partial, output)) {
        QFile::remove(partial);
        return fail(QStringLiteral("could not move the package to %1").arg(output));
    }
    QTextStream(stdout) << "scriptpackager: wrote " << scripts.size() << " scripts to " << output << '\n';
    return 0;
}
