/*
 * Joins a base folder, a sub-path and a file name into one script path.
 */
#include "scripting/scriptfile.h"

ScriptFile::ScriptFile(const QString &fileName, const QString &version, const QString &subPath, QObject *parent)
    : QObject(parent), m_fileName(fileName), m_version(version), m_subPath(subPath)
{
}

QString ScriptFile::fullPath(const QString &basePath) const
{
    QString path = basePath;
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // Base "/app", sub-path "/js" and file "a.js" give "/app/js/a.js"; an empty sub-path gives
    // "/app/a.js".
    if (!m_subPath.isEmpty()) {
        path += m_subPath.startsWith(QLatin1Char('/')) ? m_subPath.mid(1) : m_subPath;
        if (!path.endsWith(QLatin1Char('/')))
            path += QLatin1Char('/');
    }
    return path + m_fileName;
}
