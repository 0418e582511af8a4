/*
 * Derives every path from the running executable's folder, so the tree can move as a whole: from
 * /opt/app/bin, resourcesDir() gives /opt/app/Resources.
 */
#include "platform/bundlepaths.h"

#include <QCoreApplication>
#include <QDir>

QString BundlePaths::binDir()
{
    return QCoreApplication::applicationDirPath();
}

QString BundlePaths::resourcesDir()
{
    return QDir::cleanPath(binDir() + QStringLiteral("/../Resources"));
}

QString BundlePaths::frameworksDir()
{
    return QDir::cleanPath(binDir() + QStringLiteral("/../Frameworks"));
}

QString BundlePaths::toolsDir()
{
    return QDir::cleanPath(binDir() + QStringLiteral("/../Tools"));
}

QString BundlePaths::translationsDir()
{
    // Left uncleaned, so the ".." and the closing slash stay in the result.
    return binDir() + QStringLiteral("/../Resources/Translations/");
}

QString BundlePaths::scriptPackagePath()
{
    return resourcesDir() + QStringLiteral("/ScriptManifest.xml.package");
}
