#pragma once

// The HTTP service with its server off, beside the fake web service (which clears the test
// process's proxy variables: the requests go to 127.0.0.1 only).

#include "core/ferrowsettings.h"
#include "core/servicemanager.h"
#include "tests/support/fakeweb.h"
#include "web/httpservice.h"

#include <QtTest>

#include <memory>

class HttpClientFixture
{
public:
    HttpClientFixture()
    {
        FerrowSettings::Instance()->setHttpServerEnabled(false);
        manager.reset(new ServiceManager);
        http = new HttpService(manager.get());
        manager->registerService(http);
    }

    // Sends the request and waits for its response to finish.
    ServiceResponse *send(ServiceRequest *request, int timeoutMs = 30000)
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

    FakeWeb fake;
    std::unique_ptr<ServiceManager> manager;
    HttpService *http = nullptr;
};

// The bytes the fake serves for a size.
inline QByteArray fakePattern(int size)
{
    QByteArray block;
    for (int i = 0; i < 65536; ++i)
        block.append(char(i % 251));
    QByteArray data;
    while (data.size() < size)
        data += block.left(size - data.size());
    return data;
}
