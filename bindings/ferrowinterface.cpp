#include "bindings/ferrowinterface.h"

#include "core/errorprovider.h"
#include "core/logstore.h"
#include "platform/datafolder.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QScriptEngine>
#include <QTemporaryFile>
#include <QTimerEvent>
#include <QtDebug>

#include <cstdio>
#include <sys/stat.h>

FerrowInterface::FerrowInterface(QObject *parent) : QObject(parent) { }

QString FerrowInterface::appDataFolder()
{
    return DataFolder::appDataFolder();
}

QString FerrowInterface::esnDataFolder(QString esn)
{
    return DataFolder::esnDataFolder(esn);
}

QString FerrowInterface::applicationVersion() const
{
    return QCoreApplication::applicationVersion();
}

QStringList FerrowInterface::deviceInfoESNs()
{
    return m_devices ? m_devices->esns() : QStringList();
}

StatusResult FerrowInterface::getDeviceInfo(QString esn)
{
    if (m_devices)
        return m_devices->deviceInfo(esn);
    return ErrorProvider::Helper().Warning(QStringLiteral("CDI_003"), QStringLiteral("FerrowInterface::getDeviceInfo"),
                                           {esn});
}

StatusResult FerrowInterface::getDeviceInterface(QString esn)
{
    const StatusResult found = m_devices
        ? m_devices->deviceInterface(esn)
        : ErrorProvider::Helper().Warning(QStringLiteral("CDI_001"),
                                          QStringLiteral("FerrowInterface::getDeviceInterface"), {esn});
    if (!found.isSuccessful()) {
        // Scripts read the program's failure as the cause, behind an empty code of their own, as
        // they always have. Its line says where the script asked and why it failed: an empty
        // source and text would be a warning that names no problem.
        StatusResult failed;
        failed.setIsSuccessful(false);
        failed.setErrorCode(QString());
        failed.setInnerResult(found);
        LogStore::add(QtWarningMsg, QStringLiteral("FerrowInterface::getDeviceInterface: ") + found.errorString(),
                      found.flattenErrorCodes());
        return failed;
    }
    // Only the interface goes to the script: its own script object, through the converter.
    StatusResult result;
    result.setIsSuccessful(true);
    result.setInnerResult(StatusResult());
    result.setResultObject(found.resultObject());
    return result;
}

void FerrowInterface::startLoggingContext(QString key)
{
    if (LogStore *store = LogStore::Instance())
        store->startContext(key);
}

void FerrowInterface::endLoggingContext(QString key)
{
    if (LogStore *store = LogStore::Instance())
        store->endContext(key);
}

void FerrowInterface::debug(QString message)
{
    qDebug().noquote() << QLatin1Char('"') + message + QLatin1Char('"');
}

void FerrowInterface::warning(QString message)
{
    qWarning().noquote() << QLatin1Char('"') + message + QLatin1Char('"');
}

void FerrowInterface::critical(QString message)
{
    qCritical().noquote() << QLatin1Char('"') + message + QLatin1Char('"');
}

void FerrowInterface::fatal(QString message)
{
    // Through "%s": a percent sign in the script's text is text, not a format directive.
    qFatal("%s", message.toLatin1().constData());
}

int FerrowInterface::startScriptTimer(QHash<int, QScriptValue> &table, const QScriptValue &expression, int delay)
{
    if (!expression.isString() && !expression.isFunction())
        return -1;
    const int id = startTimer(delay);
    // Qt refuses a negative delay with id 0: no timer runs, so none is reported or kept.
    if (id == 0)
        return -1;
    table.insert(id, expression);
    return id;
}

int FerrowInterface::setInterval(QScriptValue expression, int delay)
{
    return startScriptTimer(m_intervals, expression, delay);
}

void FerrowInterface::clearInterval(int timerId)
{
    if (timerId > 0)
        killTimer(timerId);
    m_intervals.remove(timerId);
}

int FerrowInterface::setTimeout(QScriptValue expression, int delay)
{
    return startScriptTimer(m_timeouts, expression, delay);
}

void FerrowInterface::clearTimeout(int timerId)
{
    if (timerId > 0)
        killTimer(timerId);
    m_timeouts.remove(timerId);
}

void FerrowInterface::timerEvent(QTimerEvent *event)
{
    const int id = event->timerId();
    QScriptValue code;
    if (m_intervals.contains(id)) {
        code = m_intervals.value(id);
    } else if (m_timeouts.contains(id)) {
        code = m_timeouts.value(id);
        // Gone before the code runs: a timeout runs once, also when its code fails or starts
        // new timers (which may get the same id).
        clearTimeout(id);
    } else {
        return;
    }
    if (code.isString()) {
        if (QScriptEngine *engine = code.engine())
            engine->evaluate(code.toString(), QString(), 1);
    } else if (code.isFunction()) {
        code.call(QScriptValue(), QScriptValueList());
    }
}

QString FerrowInterface::readSandboxFile(QString context, QString fileName)
{
    if (!DataFolder::isUsableFileName(fileName)) {
        qWarning() << "FerrowInterface::readSandboxFile: refusing file name:" << fileName;
        return QString();
    }
    const QString folder = DataFolder::sandboxFolder(context);
    if (folder.isEmpty())
        return QString();
    QFile file(folder + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    return QString::fromLatin1(bytes);
}

QString FerrowInterface::sandboxFileStamp(QString context, QString fileName)
{
    if (!DataFolder::isUsableFileName(fileName)) {
        qWarning() << "FerrowInterface::sandboxFileStamp: refusing file name:" << fileName;
        return QString();
    }
    const QString folder = DataFolder::sandboxFolder(context);
    if (folder.isEmpty())
        return QString();
    // Asked once a second while handhelds are listed: one stat, and the time taken as the system
    // gives it. QFileInfo::lastModified() converts to local time, which has the C library read
    // the time zone file again (four times a call).
    struct stat status;
    if (::stat(QFile::encodeName(folder + QLatin1Char('/') + fileName).constData(), &status) != 0)
        return QString();
    const qint64 modifiedMs = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    return QStringLiteral("%1:%2").arg(modifiedMs).arg(qint64(status.st_size));
}

QString FerrowInterface::checkedDeviceFilePath(const QString &operation, const QString &esn, const QString &file)
{
    if (!DataFolder::isUsableFileName(file)) {
        qWarning() << qPrintable(QStringLiteral("FerrowInterface::%1: refusing file name:").arg(operation)) << file;
        return QString();
    }
    const QString folder = DataFolder::esnDataFolder(esn);
    if (folder.isEmpty())
        return QString();
    return folder + QLatin1Char('/') + file;
}

bool FerrowInterface::copyFileToDevicePath(QString copyFile, QString esn)
{
    const QString destination =
        checkedDeviceFilePath(QStringLiteral("copyFileToDevicePath"), esn, getFileName(copyFile));
    if (destination.isEmpty())
        return false;
    const QFileInfo source(copyFile);
    if (!source.isFile()) {
        qWarning() << "FerrowInterface::copyFileName: no file to copy:" << copyFile;
        return false;
    }
    const QFileInfo existing(destination);
    // Asked now: QFileInfo keeps no answer for a file that is missing, and after the copy there is one.
    const bool replacing = existing.exists();
    if (replacing && existing.canonicalFilePath() == source.canonicalFilePath())
        return true;

    // Copied beside the destination under a name of its own and put in its place in one step:
    // the device file is never lost to a copy that fails half way.
    QString partial;
    {
        QTemporaryFile reserve(destination + QStringLiteral(".XXXXXX.part"));
        reserve.setAutoRemove(false);
        if (!reserve.open()) {
            qWarning() << "FerrowInterface::copyFileName: cannot write in the device folder:" << destination
                       << reserve.errorString();
            return false;
        }
        partial = reserve.fileName();
    }
    QFile::remove(partial);
    if (!QFile::copy(copyFile, partial)) {
        qWarning() << "FerrowInterface::copyFileName: failed to copy" << copyFile << "to" << partial;
        QFile::remove(partial);
        return false;
    }
    if (std::rename(QFile::encodeName(partial).constData(), QFile::encodeName(destination).constData()) != 0) {
        qWarning() << "FerrowInterface::copyFileName: failed to replace device file" << destination;
        QFile::remove(partial);
        return false;
    }
    if (replacing)
        qDebug() << "FerrowInterface::copyFileName: removed existing device file:" << destination;
    return true;
}

QString FerrowInterface::getFileName(QString file)
{
    return QFileInfo(file).fileName();
}

QString FerrowInterface::getDeviceFilePath(QString esn, QString file)
{
    return checkedDeviceFilePath(QStringLiteral("getDeviceFilePath"), esn, file);
}

bool FerrowInterface::removeDeviceFile(QString esn, QString file)
{
    const QString path = checkedDeviceFilePath(QStringLiteral("removeDeviceFile"), esn, file);
    return !path.isEmpty() && QFile::remove(path);
}

double FerrowInterface::deviceFileSize(QString esn, QString file)
{
    const QString path = checkedDeviceFilePath(QStringLiteral("deviceFileSize"), esn, file);
    const QFileInfo info(path);
    // A script number holds every file size exactly up to 2^53 bytes.
    return !path.isEmpty() && info.isFile() ? double(info.size()) : -1.0;
}
