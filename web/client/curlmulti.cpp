#include "web/client/curlmulti.h"

#include "web/client/curllibrary.h"

#include <QCoreApplication>
#include <QList>
#include <QSocketNotifier>

CurlMulti *CurlMulti::instance()
{
    static CurlMulti *const multi = []() -> CurlMulti * {
        const CurlLibrary *curl = CurlLibrary::instance();
        CURLM *handle = curl ? curl->curl_multi_init() : nullptr;
        if (!handle)
            return nullptr;
        // Registered once the handle is there: closeAtEnd finds it made.
        qAddPostRoutine(&CurlMulti::closeAtEnd);
        return new CurlMulti(handle);
    }();
    return multi;
}

void CurlMulti::closeAtEnd()
{
    CurlMulti *multi = instance();
    if (!multi || !multi->m_multi)
        return;
    const CurlLibrary *curl = CurlLibrary::instance();
    // A transfer still running is cut; its reply, if it outlives this, has nothing left to take out.
    for (CURL *easy : multi->m_transfers.keys())
        curl->curl_multi_remove_handle(multi->m_multi, easy);
    multi->m_transfers.clear();
    multi->m_owners.clear();
    multi->m_paused.clear();
    multi->m_timer.stop();
    curl->curl_multi_cleanup(multi->m_multi);
    multi->m_multi = nullptr;
}

CurlMulti::CurlMulti(CURLM *multi) : m_multi(multi)
{
    const CurlLibrary *curl = CurlLibrary::instance();
    curl->curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &CurlMulti::onSocket);
    curl->curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl->curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &CurlMulti::onTimer);
    curl->curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
}

bool CurlMulti::add(CURL *easy, Transfer *transfer, QObject *owner)
{
    if (!m_multi)
        return false;
    m_owners.insert(easy, owner);
    m_transfers.insert(easy, transfer);
    if (CurlLibrary::instance()->curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
        m_owners.remove(easy);
        m_transfers.remove(easy);
        return false;
    }
    // libcurl has asked for its timer at once to start the transfer: it starts now, a turn of
    // the event loop sooner (this is not inside a libcurl call, so libcurl may be called). The
    // timer stays as libcurl set it: it tells the timer only when its time changes.
    act(CURL_SOCKET_TIMEOUT, 0);
    return true;
}

void CurlMulti::remove(CURL *easy)
{
    m_paused.remove(easy);
    if (!m_transfers.remove(easy))
        return;
    m_owners.remove(easy);
    CurlLibrary::instance()->curl_multi_remove_handle(m_multi, easy);
}

void CurlMulti::paused(CURL *easy)
{
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (CurlLibrary::instance()->curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK
        || socket == CURL_SOCKET_BAD)
        return;
    m_paused.insert(easy, socket);
    const auto found = m_watches.constFind(socket);
    if (found != m_watches.constEnd() && found->read)
        found->read->setEnabled(false);
}

void CurlMulti::resume(CURL *easy)
{
    const curl_socket_t socket = m_paused.take(easy);
    const auto found = m_watches.constFind(socket);
    if (found != m_watches.constEnd() && found->read)
        found->read->setEnabled(true);
    // Not at once: the reader that made room may be inside a call that libcurl's write
    // callback would then be asked again from.
    QTimer::singleShot(0, this, [this, easy] {
        if (!m_multi || !m_transfers.contains(easy))
            return;
        CurlLibrary::instance()->curl_easy_pause(easy, CURLPAUSE_CONT);
        // What the resumed write callback noted reaches the reader, and a transfer that ended
        // on it ends.
        act(CURL_SOCKET_TIMEOUT, 0);
    });
}

int CurlMulti::onSocket(CURL *, curl_socket_t socket, int what, void *self, void *)
{
    static_cast<CurlMulti *>(self)->watch(socket, what);
    return 0;
}

int CurlMulti::onTimer(CURLM *, long timeoutMs, void *self)
{
    auto *multi = static_cast<CurlMulti *>(self);
    if (timeoutMs < 0)
        multi->m_timer.stop();
    else
        multi->m_timer.start(int(timeoutMs));
    return 0;
}

void CurlMulti::watch(curl_socket_t socket, int what)
{
    Watch &watch = m_watches[socket];
    const auto notifier = [this, socket](QSocketNotifier *&slot, QSocketNotifier::Type type, bool wanted) {
        if (!wanted) {
            if (slot) {
                // Inside libcurl, maybe inside this notifier's own signal: gone on a later turn.
                slot->setEnabled(false);
                slot->deleteLater();
                slot = nullptr;
            }
            return;
        }
        if (slot)
            return;
        slot = new QSocketNotifier(socket, type, this);
        // A paused transfer's connection stays unwatched for reading until it resumes.
        if (type == QSocketNotifier::Read && m_paused.key(socket, nullptr))
            slot->setEnabled(false);
        const int event = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
        connect(slot, &QSocketNotifier::activated, this, [this, socket, event] { act(socket, event); });
    };
    const bool remove = what == CURL_POLL_REMOVE;
    notifier(watch.read, QSocketNotifier::Read, !remove && (what == CURL_POLL_IN || what == CURL_POLL_INOUT));
    notifier(watch.write, QSocketNotifier::Write, !remove && (what == CURL_POLL_OUT || what == CURL_POLL_INOUT));
    if (remove)
        m_watches.remove(socket);
}

void CurlMulti::act(curl_socket_t socket, int events)
{
    if (!m_multi)
        return;
    int running = 0;
    CurlLibrary::instance()->curl_multi_socket_action(m_multi, socket, events, &running);
    finishDone();
    // Each transfer tells its reader now; a reader may delete its transfer, or another one.
    const QHash<CURL *, QPointer<QObject>> owners = m_owners;
    for (auto it = owners.cbegin(); it != owners.cend(); ++it) {
        if (!it.value())
            continue;
        if (Transfer *transfer = m_transfers.value(it.key()))
            transfer->afterAction();
    }
}

void CurlMulti::finishDone()
{
    const CurlLibrary *curl = CurlLibrary::instance();
    QList<QPair<CURL *, CURLcode>> done;
    int left = 0;
    while (CURLMsg *message = curl->curl_multi_info_read(m_multi, &left)) {
        if (message->msg == CURLMSG_DONE)
            done.append({message->easy_handle, message->data.result});
    }
    for (const auto &[easy, result] : done) {
        Transfer *transfer = m_transfers.value(easy);
        if (!transfer)
            continue;
        remove(easy);
        transfer->transferDone(result);
    }
}
