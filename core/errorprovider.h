#pragma once

#include "core/statusresult.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <type_traits>

class ErrorProvider;

// Builds results from error codes. Works even when the provider is already gone (at quit):
// the results then carry their codes with empty messages.
class ErrorProviderHelper
{
public:
    explicit ErrorProviderHelper(ErrorProvider *provider = nullptr);

    QString getError(const QString &code, const QList<QVariant> &args = QList<QVariant>()) const;

    StatusResult Warning(const QString &code, const QString &source, const QList<QVariant> &args = QList<QVariant>(),
                         const StatusResult &inner = StatusResult()) const;
    StatusResult Critical(const QString &code, const QString &source, const QList<QVariant> &args = QList<QVariant>(),
                          const StatusResult &inner = StatusResult()) const;
    StatusResult Success(const StatusResult &inner = StatusResult()) const;

    template<typename T>
    TStatusResult<T> TWarning(const QString &code, const QString &source,
                              const QList<QVariant> &args = QList<QVariant>(),
                              const StatusResult &inner = StatusResult()) const
    {
        return TStatusResult<T>(Warning(code, source, args, inner));
    }

    // The value form: the value is kept with the result, and a QObject value also becomes the
    // result's object, so callers can tell which object the failure concerns.
    template<typename T>
    TStatusResult<T> TWarning(T value, const QString &code, const QString &source,
                              const QList<QVariant> &args = QList<QVariant>(),
                              const StatusResult &inner = StatusResult()) const
    {
        TStatusResult<T> result(Warning(code, source, args, inner), value);
        if constexpr (std::is_pointer<T>::value
                      && std::is_base_of<QObject, typename std::remove_pointer<T>::type>::value) {
            result.setResultObject(value);
        }
        return result;
    }

private:
    StatusResult build(QtMsgType type, const QString &code, const QString &source, const QList<QVariant> &args,
                       const StatusResult &inner) const;

    QPointer<ErrorProvider> m_provider;
};

// The table of error codes and messages, loaded once from the embedded ":/Errors.xml".
class ErrorProvider : public QObject
{
    Q_OBJECT
public:
    ErrorProvider();
    ~ErrorProvider() override;

    static ErrorProvider *Instance();
    // A helper for the current provider; safe to use after the provider is gone.
    static ErrorProviderHelper Helper();

    ErrorProviderHelper helper();
    QString getError(const QString &code, const QList<QVariant> &args = QList<QVariant>());
    void setError(const QString &code, const QString &message);
    QStringList errorCodes() const;

    // Fills "%1", "%2"... in one pass: each placeholder is replaced once and inserted text is
    // never scanned again, so an argument holding "%2" (a URL with "%2F") stays as it is and
    // "%10" is the tenth argument, not the first followed by "0".
    static QString fillPlaceholders(const QString &text, const QList<QVariant> &args);

private:
    void load();

    QMap<QString, QString> m_errors;
    static ErrorProvider *s_instance;
    static bool s_destructed;
};
