#pragma once

#include <QObject>

// All that a connection of the loopback server knows of whoever answers its request: the two
// things it tells that side, queued to that side's thread through their link. The reply's own
// classes stay above the connection, so a change to how routes answer never reaches it.
class HttpRequestHandler : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // This many bytes of the reply are with the client's system.
    virtual void replyWritten(qint64 total) = 0;
    // The connection closed (the client left, timed out, or the server stopped): nothing more of
    // a reply reaches the client.
    virtual void connectionClosed() = 0;
};
