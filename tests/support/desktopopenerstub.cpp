/*
 * Writes a small shell script into a temporary folder, puts that folder first on PATH, and detects
 * calls by the file the script appends to.
 */
#include "tests/support/desktopopenerstub.h"

#include <QFile>

namespace {
const QString CallsFile = QStringLiteral("calls");
}

DesktopOpenerStub::DesktopOpenerStub(int exitCode) : m_path(qgetenv("PATH"))
{
    if (!m_dir.isValid())
        return;
    QFile opener(m_dir.filePath(QStringLiteral("xdg-open")));
    if (!opener.open(QIODevice::WriteOnly))
        return;
    opener.write("#!/bin/sh\necho \"$@\" >> '" + m_dir.filePath(CallsFile).toUtf8() + "'\nexit "
                 + QByteArray::number(exitCode) + "\n");
    // Closed before use so that the whole script is on disk when something runs it.
    opener.close();
    m_valid = opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", m_dir.path().toUtf8() + ':' + m_path);
}

DesktopOpenerStub::~DesktopOpenerStub()
{
    qputenv("PATH", m_path);
}

bool DesktopOpenerStub::wasCalled() const
{
    return QFile::exists(m_dir.filePath(CallsFile));
}
