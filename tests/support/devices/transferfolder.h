#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A temporary folder for the files a transfer test sends and receives, removed with the fixture.
class TransferFolder
{
public:
    QString folder() const { return m_dir.path(); }
    QString path(const QString &name) const;
    // Replaces the file's whole content; a failure to write fails the running test.
    void writeFile(const QString &name, const QByteArray &content) const;
    // The file's content, or "<missing>" when it cannot be read, so a comparison shows the absence.
    QByteArray readFile(const QString &name) const;
    // The partial files a receive left behind (hidden ones included).
    QStringList partialFiles() const;

private:
    QTemporaryDir m_dir;
};
