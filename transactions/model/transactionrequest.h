#pragma once

#include "core/servicerequest.h"

#include <QList>
#include <QMetaType>

// Common base of the transaction management requests. The type picks the service that
// answers: the local one, which plans file loads itself, or the remote one, which asks the web
// service.
class TransactionRequest : public ServiceRequest
{
    Q_OBJECT
    Q_PROPERTY(TmsType type READ type WRITE setType)
    Q_PROPERTY(bool isLocal READ isLocal)
    Q_PROPERTY(bool isRemote READ isRemote)

public:
    // Fixed to int: a script may store any number, which then targets neither service.
    enum TmsType : int { Local = 0, Remote = 1 };
    Q_ENUM(TmsType)

    Q_INVOKABLE explicit TransactionRequest(QObject *parent = nullptr);

    TmsType type() const { return m_type; }
    bool isLocal() const { return m_type == Local; }
    bool isRemote() const { return m_type == Remote; }
    // Stores the type and points the request at its service; a type that is neither leaves
    // the target as it was.
    void setType(TmsType type);

    static QString localServiceName();
    static QString remoteServiceName();

public slots:
    void setLocal();
    void setRemote();

private:
    TmsType m_type = Remote;
};

Q_DECLARE_METATYPE(TransactionRequest *)
Q_DECLARE_METATYPE(QList<TransactionRequest *>)
