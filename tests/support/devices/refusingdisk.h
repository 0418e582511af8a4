#pragma once

#include "core/errorprovider.h"
#include "devices/transfers/devicetransferworker.h"

#include <QFile>

// A received file on a disk that refuses one write (as a full disk does until space is freed)
// and takes the later ones.
class FileRefusingOneWrite : public QFile
{
public:
    FileRefusingOneWrite(const QString &name, int refusedWrite) : QFile(name), m_refusedWrite(refusedWrite) { }

protected:
    qint64 writeData(const char *data, qint64 size) override
    {
        if (++m_writes == m_refusedWrite) {
            setErrorString(QStringLiteral("No space left on device"));
            return -1;
        }
        return QFile::writeData(data, size);
    }

private:
    int m_refusedWrite;
    int m_writes = 0;
};

// Any receiving worker whose target file refuses its `refusedWrite`-th write (counted from 1).
template<typename Worker> class WorkerOnARefusingDisk : public Worker
{
public:
    template<typename DeviceType>
    WorkerOnARefusingDisk(DeviceType *device, int refusedWrite) : Worker(device), m_refusedWrite(refusedWrite)
    {
    }

protected:
    TStatusResult<QIODevice *> createFileDevice(QString fileName) override
    {
        if (this->direction() != FileTransfer::Receive)
            return Worker::createFileDevice(fileName);
        auto *file = new FileRefusingOneWrite(fileName, m_refusedWrite);
        TStatusResult<QIODevice *> result(ErrorProvider::Helper().Success(), file);
        result.setResultObject(file);
        return result;
    }

private:
    int m_refusedWrite;
};
