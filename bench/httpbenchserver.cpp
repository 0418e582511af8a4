// The far end of the HTTP client benchmark: a small server on 127.0.0.1 that moves bytes at the
// machine's rate, so that the bench measures the client and not its server. One port speaks plain
// HTTP, one TLS (with the certificate and key given); each connection has a thread of its own and
// blocking sockets.
//
//   GET  /file?size=N         N bytes with their Content-Length: over plain HTTP by sendfile from
//                             a file in memory, over TLS in writes of a MiB
//   GET  /file?size=N&zlib=1  the zlib stream of those bytes labelled "gzip", with its length and
//                             the web service's Decompressed-Length
//   POST /sink                reads the body (Content-Length) and answers "ok"
//
// The bytes are those of the fake web service's files: blocks of 64 KiB counting 0..250. It
// prints "plain PORT" and "tls PORT" once it listens, and ends when its standard input closes
// (so that it never outlives the bench that started it) or on SIGTERM.
//
// Usage: httpbenchserver CERTIFICATE.pem KEY.pem

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
// What one write hands to TLS and what one read of an upload takes: large enough that the
// system calls and record framing, not the loop, set the pace.
constexpr size_t IoBytes = 1 << 20;
constexpr size_t PatternBlockBytes = 64 * 1024;
constexpr size_t PatternPeriod = 251;
// A request head longer than this is no request of the client's.
constexpr size_t HeadMaxBytes = 64 * 1024;

// A file body held in memory (a memfd, so that sendfile can take it), made once per size and kind.
struct Body
{
    int fd = -1;
    size_t size = 0;
    const char *bytes = nullptr;
};

std::mutex g_bodiesLock;
std::map<std::pair<size_t, bool>, Body> g_bodies;

std::vector<char> pattern(size_t size)
{
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i % PatternBlockBytes) % PatternPeriod);
    return bytes;
}

bool storeBody(Body *body, const char *bytes, size_t size)
{
    body->fd = memfd_create("httpbenchserver", 0);
    if (body->fd < 0 || ftruncate(body->fd, off_t(size)) != 0)
        return false;
    void *map = size ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, body->fd, 0) : nullptr;
    if (map == MAP_FAILED)
        return false;
    if (size)
        std::memcpy(map, bytes, size);
    body->bytes = static_cast<const char *>(map);
    body->size = size;
    return true;
}

const Body *bodyFor(size_t size, bool zlib)
{
    std::lock_guard<std::mutex> lock(g_bodiesLock);
    auto found = g_bodies.find({size, zlib});
    if (found != g_bodies.end())
        return &found->second;
    std::vector<char> plain = pattern(size);
    Body body;
    if (zlib) {
        uLongf length = compressBound(uLong(size));
        std::vector<char> packed(length);
        if (compress2(reinterpret_cast<Bytef *>(packed.data()), &length, reinterpret_cast<const Bytef *>(plain.data()),
                      uLong(size), Z_DEFAULT_COMPRESSION)
            != Z_OK)
            return nullptr;
        if (!storeBody(&body, packed.data(), length))
            return nullptr;
    } else if (!storeBody(&body, plain.data(), size)) {
        return nullptr;
    }
    return &g_bodies.emplace(std::make_pair(size, zlib), body).first->second;
}

// One connection's reads and writes, plain or through TLS.
class Connection
{
public:
    Connection(int fd, SSL *ssl) : m_fd(fd), m_ssl(ssl) { }
    ~Connection()
    {
        if (m_ssl) {
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        close(m_fd);
    }

    long readSome(char *bytes, size_t size)
    {
        if (m_ssl) {
            const int got = SSL_read(m_ssl, bytes, int(std::min<size_t>(size, INT32_MAX)));
            return got > 0 ? got : -1;
        }
        const ssize_t got = recv(m_fd, bytes, size, 0);
        return got > 0 ? long(got) : -1;
    }

    bool writeAll(const char *bytes, size_t size)
    {
        while (size > 0) {
            long put = 0;
            if (m_ssl) {
                put = SSL_write(m_ssl, bytes, int(std::min(size, IoBytes)));
            } else {
                put = long(send(m_fd, bytes, size, MSG_NOSIGNAL));
            }
            if (put <= 0)
                return false;
            bytes += put;
            size -= size_t(put);
        }
        return true;
    }

    bool sendBody(const Body &body)
    {
        if (m_ssl)
            return writeAll(body.bytes, body.size);
        off_t offset = 0;
        while (size_t(offset) < body.size) {
            if (sendfile(m_fd, body.fd, &offset, body.size - size_t(offset)) <= 0)
                return false;
        }
        return true;
    }

private:
    int m_fd;
    SSL *m_ssl;
};

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The number after `name=` in the query, or 0.
size_t queryNumber(const std::string &target, const std::string &name)
{
    const size_t query = target.find('?');
    if (query == std::string::npos)
        return 0;
    const std::string key = name + "=";
    size_t at = target.find(key, query);
    if (at == std::string::npos)
        return 0;
    return size_t(std::strtoull(target.c_str() + at + key.size(), nullptr, 10));
}

void serve(int fd, SSL_CTX *tls)
{
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL *ssl = nullptr;
    if (tls) {
        ssl = SSL_new(tls);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) <= 0) {
            SSL_free(ssl);
            close(fd);
            return;
        }
    }
    Connection connection(fd, ssl);
    std::unique_ptr<char[]> buffer(new char[IoBytes]);
    std::string head;
    size_t end = std::string::npos;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        if (head.size() > HeadMaxBytes)
            return;
        const long got = connection.readSome(buffer.get(), std::min<size_t>(IoBytes, HeadMaxBytes));
        if (got <= 0)
            return;
        head.append(buffer.get(), size_t(got));
    }
    const std::string request = lower(head.substr(0, end));
    const size_t firstSpace = request.find(' ');
    const std::string method = request.substr(0, firstSpace);
    const std::string target = request.substr(firstSpace + 1, request.find(' ', firstSpace + 1) - firstSpace - 1);
    if (method == "get" && target.rfind("/file", 0) == 0) {
        const bool zlib = queryNumber(target, "zlib") != 0;
        const Body *body = bodyFor(queryNumber(target, "size"), zlib);
        if (!body)
            return;
        std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            + std::to_string(body->size) + "\r\nConnection: close\r\n";
        if (zlib)
            reply += "Content-Encoding: gzip\r\nDecompressed-Length: " + std::to_string(queryNumber(target, "size"))
                + "\r\n";
        reply += "\r\n";
        if (connection.writeAll(reply.data(), reply.size()))
            connection.sendBody(*body);
        return;
    }
    if (method == "post") {
        const size_t at = request.find("content-length:");
        long long left = at == std::string::npos ? 0 : std::strtoll(request.c_str() + at + 15, nullptr, 10);
        if (request.find("expect: 100-continue") != std::string::npos) {
            static const char goOn[] = "HTTP/1.1 100 Continue\r\n\r\n";
            if (!connection.writeAll(goOn, sizeof goOn - 1))
                return;
        }
        left -= (long long)(head.size() - end - 4);
        while (left > 0) {
            const long got = connection.readSome(buffer.get(), size_t(std::min<long long>(left, IoBytes)));
            if (got <= 0)
                return;
            left -= got;
        }
        static const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        connection.writeAll(ok, sizeof ok - 1);
        return;
    }
    static const char notFound[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    connection.writeAll(notFound, sizeof notFound - 1);
}

int listenOnLoopback()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 64) != 0)
        return -1;
    return fd;
}

int portOf(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    return ntohs(address.sin_port);
}

void acceptLoop(int listener, SSL_CTX *tls)
{
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::thread(serve, fd, tls).detach();
    }
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CERTIFICATE.pem KEY.pem\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    SSL_CTX *tls = SSL_CTX_new(TLS_server_method());
    if (!tls || SSL_CTX_use_certificate_chain_file(tls, argv[1]) != 1
        || SSL_CTX_use_PrivateKey_file(tls, argv[2], SSL_FILETYPE_PEM) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }
    const int plain = listenOnLoopback();
    const int secure = listenOnLoopback();
    if (plain < 0 || secure < 0) {
        std::perror("httpbenchserver: listen");
        return 1;
    }
    std::printf("plain %d\ntls %d\n", portOf(plain), portOf(secure));
    std::fflush(stdout);
    std::thread(acceptLoop, plain, nullptr).detach();
    std::thread(acceptLoop, secure, tls).detach();
    char scratch[256];
    while (read(STDIN_FILENO, scratch, sizeof scratch) > 0) { }
    return 0;
}
