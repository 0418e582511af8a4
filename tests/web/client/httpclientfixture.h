#pragma once

// The HTTP service with its server off, beside the fake web service (which clears the test
// process's proxy variables: the requests go to 127.0.0.1 only). The fake is the web service of
// the settings, so transfers may reach it on 127.0.0.1.

#include "core/ferrowsettings.h"
#include "core/httpuploadrequest.h"
#include "core/servicemanager.h"
#include "tests/support/fakeweb.h"
#include "tools/simulators/deterministicbytes.h"
#include "web/client/httpdownloadrequest.h"
#include "web/server/httpservice.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>
#include <memory>

// Sends the request through the manager and waits for its response to finish.
inline ServiceResponse *sendAndWait(ServiceManager *manager, ServiceRequest *request, int timeoutMs = 30000)
{
    ServiceResponse *response = manager->request(request);
    QElapsedTimer timer;
    timer.start();
    while (!response->isFinished() && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    // Let a delayed finished() go out too.
    QTest::qWait(1);
    return response;
}

class HttpClientFixture
{
public:
    HttpClientFixture()
    {
        FerrowSettings::Instance()->setHttpServerEnabled(false);
        FerrowSettings::Instance()->setWebServiceHost(QStringLiteral("127.0.0.1:%1").arg(fake.port()));
        manager.reset(new ServiceManager);
        http = new HttpService(manager.get());
        manager->registerService(http);
    }

    // Sends the request and waits for its response to finish.
    ServiceResponse *send(ServiceRequest *request, int timeoutMs = 30000)
    {
        return sendAndWait(manager.get(), request, timeoutMs);
    }

    FakeWeb fake;
    std::unique_ptr<ServiceManager> manager;
    HttpService *http = nullptr;
};

// The HTTP service with its server off, alone in a service manager: for the tests that bring the
// far end of their own.
inline std::unique_ptr<ServiceManager> httpServiceManager()
{
    FerrowSettings::Instance()->setHttpServerEnabled(false);
    auto manager = std::make_unique<ServiceManager>();
    manager->registerService(new HttpService(manager.get()));
    return manager;
}

// What a step asks of the service: a download of `url` into `target`, or an upload of a few bytes
// to it.
inline ServiceRequest *transferRequest(bool upload, const QString &url, const QString &target)
{
    if (upload) {
        auto *sending = new HttpUploadRequest;
        sending->setUrl(url);
        sending->setData("rounds");
        sending->setFileName(QStringLiteral("x.bin"));
        sending->setFileVariable(QStringLiteral("f"));
        return sending;
    }
    auto *fetching = new HttpDownloadRequest;
    fetching->setUrl(url);
    fetching->setFileName(target);
    return fetching;
}

// A web server that answers as the test tells it, byte for byte, on 127.0.0.1: the answers of a
// hostile or broken service that the fake does not give. `answer` gets the request's path and
// the socket, and writes what it likes; the socket is closed when the client goes.
class HostileServer : public QObject
{
public:
    using Answer = std::function<void(const QByteArray &path, QTcpSocket *socket)>;

    explicit HostileServer(Answer answer) : m_answer(std::move(answer))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                auto *request = new QByteArray;
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QObject::destroyed, [request] { delete request; });
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
                    *request += socket->readAll();
                    const int end = request->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const QByteArray path = request->split(' ').value(1);
                    request->clear();
                    ++m_requests;
                    m_answer(path, socket);
                });
            }
        });
    }

    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    int requests() const { return m_requests; }

    // A complete answer with a length.
    static void reply(QTcpSocket *socket, const QByteArray &status, const QByteArray &body,
                      const QByteArray &headers = QByteArray())
    {
        socket->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + headers
                      + "\r\n" + body);
    }

private:
    QTcpServer m_server;
    Answer m_answer;
    int m_requests = 0;
};
