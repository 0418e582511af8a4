#pragma once

#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSharedData>
#include <QString>
#include <QStringList>
#include <QVariant>

class StatusResultData : public QSharedData
{
public:
    bool isNull = true;
    bool isSuccessful = false;
    QString errorCode;
    QString errorString;
    QPointer<QObject> resultObject;
    QVariant resultValue;
};

// The outcome of every operation that can fail. Copies share their data (copy on write) but
// never a chain of causes: each copy owns its own chain of inner results.
class StatusResult
{
public:
    StatusResult();
    StatusResult(const StatusResult &other);
    StatusResult &operator=(const StatusResult &other);
    ~StatusResult();

    bool isNull() const { return d->isNull; }
    bool isSuccessful() const { return d->isSuccessful; }
    bool isFailure() const { return !d->isSuccessful; }
    QString errorCode() const { return d->errorCode; }
    QString errorString() const { return d->errorString; }
    QVariant resultValue() const { return d->resultValue; }
    bool hasResultValue() const { return !d->resultValue.isNull(); }
    QObject *resultObject() const { return d->resultObject.data(); }
    bool hasResultObject() const { return !d->resultObject.isNull(); }
    bool hasInnerResult() const { return m_inner && !m_inner->isNull(); }
    StatusResult innerResult() const;

    void setIsSuccessful(bool successful);
    void setErrorCode(const QString &code);
    void setErrorString(const QString &text);
    void setResultValue(const QVariant &value);
    void setResultObject(QObject *object);
    void setInnerResult(const StatusResult &inner);
    void nullify();

    QStringList flattenErrorCodes() const;

private:
    void touch();
    void copyChainFrom(const StatusResult &other);

    QSharedDataPointer<StatusResultData> d;
    StatusResult *m_inner = nullptr;
};

Q_DECLARE_METATYPE(StatusResult)

// A result that also carries a typed value (a device record, an interface, a stream...).
template<typename T> class TStatusResult : public StatusResult
{
public:
    TStatusResult() : m_value() { }
    TStatusResult(const StatusResult &status) : StatusResult(status), m_value() { }
    TStatusResult(const StatusResult &status, const T &value) : StatusResult(status), m_value(value) { }

    T value() const { return m_value; }
    void setValue(const T &value) { m_value = value; }
    StatusResult status() const { return *this; }

private:
    T m_value;
};

void registerStatusResultMetaType();
