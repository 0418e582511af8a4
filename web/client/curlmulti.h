#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <curl/curl.h>

class QSocketNotifier;

// The transfers' libcurl, driven from the GUI thread's event loop: one multi handle whose socket
// callback maps each socket libcurl watches onto QSocketNotifiers and whose timer callback onto
// one QTimer, so that a transfer costs no thread and waits on the system's readiness like every
// other socket of the program. libcurl's callbacks into a transfer only note what happened; the
// transfer tells its own reader of it once libcurl has returned (see Transfer::afterAction), so
// that no reader runs, and no transfer is deleted, inside libcurl.
class CurlMulti : public QObject
{
    Q_OBJECT

public:
    // What the multi handle asks of a transfer (an HttpCurlReply).
    class Transfer
    {
    public:
        virtual ~Transfer() = default;
        // libcurl ended the transfer with `result`; it is no longer in the multi handle.
        virtual void transferDone(CURLcode result) = 0;
        // libcurl has returned: the transfer may tell its reader of what its callbacks noted.
        virtual void afterAction() = 0;
    };

    // The one multi handle of the GUI thread; null when libcurl cannot be loaded.
    static CurlMulti *instance();

    // Starts the easy handle, whose CURLOPT_PRIVATE is the transfer; false when libcurl refuses.
    bool add(CURL *easy, Transfer *transfer, QObject *owner);
    // Takes the easy handle out (its connection closed); not from inside a libcurl callback.
    void remove(CURL *easy);
    // The transfer paused itself (its write callback): its connection is not watched for reading
    // until it resumes, or the data the system holds would wake the loop without end.
    void paused(CURL *easy);
    // Lets libcurl go on with a paused transfer on the next turn of the event loop.
    void resume(CURL *easy);

private:
    struct Watch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    explicit CurlMulti(CURLM *multi);
    // When the application ends: libcurl closes the connections it keeps for reuse as it closes
    // any other, a TLS one with close_notify. Left to the process's end they would end with a
    // bare FIN, which a server cannot tell from a cut.
    static void closeAtEnd();
    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *self, void *);
    static int onTimer(CURLM *, long timeoutMs, void *self);
    void watch(curl_socket_t socket, int what);
    void act(curl_socket_t socket, int events);
    void finishDone();

    CURLM *m_multi;
    QTimer m_timer;
    QHash<curl_socket_t, Watch> m_watches;
    // The connections of paused transfers, by their transfer.
    QHash<CURL *, curl_socket_t> m_paused;
    // The transfers running, by their easy handle, with the object whose life is theirs.
    QHash<CURL *, QPointer<QObject>> m_owners;
    QHash<CURL *, Transfer *> m_transfers;
};
