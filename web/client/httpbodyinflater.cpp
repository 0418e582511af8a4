#include "web/client/httpbodyinflater.h"

#include <QElapsedTimer>
#include <QIODevice>
#include <QTimer>

namespace {
constexpr int ChunkBytes = 64 * 1024;
// Well below the 50 ms at which a stalled window shows; one buffer of output takes far less.
int g_sliceMs = 20;
} // namespace

int HttpBodyInflater::sliceMs()
{
    return g_sliceMs;
}

void HttpBodyInflater::setSliceMs(int milliseconds)
{
    g_sliceMs = milliseconds;
}

HttpBodyInflater::HttpBodyInflater(QIODevice *in, QIODevice *out, qint64 announcedLength, GrowthCheck allowGrowth,
                                   QObject *parent)
    : QObject(parent), m_in(in), m_out(out), m_announced(announcedLength), m_allowGrowth(std::move(allowGrowth)),
      m_output(ChunkBytes, Qt::Uninitialized)
{
    // 15 + 32: a zlib or a gzip header, told apart by its first bytes (again for every member).
    m_streamReady = inflateInit2(&m_stream, 15 + 32) == Z_OK;
}

HttpBodyInflater::~HttpBodyInflater()
{
    if (m_streamReady)
        inflateEnd(&m_stream);
}

void HttpBodyInflater::start()
{
    QTimer::singleShot(0, this, &HttpBodyInflater::inflateSlice);
}

void HttpBodyInflater::inflateSlice()
{
    QElapsedTimer timer;
    timer.start();
    while (step()) {
        if (timer.elapsed() >= g_sliceMs) {
            QTimer::singleShot(0, this, &HttpBodyInflater::inflateSlice);
            return;
        }
    }
}

bool HttpBodyInflater::step()
{
    if (m_outcome != Running)
        return false;
    if (!m_streamReady) {
        end(Damaged);
        return false;
    }
    if (m_stream.avail_in == 0) {
        m_input = m_in->read(ChunkBytes);
        if (m_input.isEmpty()) {
            // An empty body, or one that stops inside a member, is no file.
            end(m_memberEnded && m_produced > 0 ? Inflated : Damaged);
            return false;
        }
        m_stream.next_in = reinterpret_cast<Bytef *>(m_input.data());
        m_stream.avail_in = uInt(m_input.size());
    }
    if (m_memberEnded) {
        // More input after a member's end: the next member of the same file.
        if (inflateReset(&m_stream) != Z_OK) {
            end(Damaged);
            return false;
        }
        m_memberEnded = false;
    }
    m_stream.next_out = reinterpret_cast<Bytef *>(m_output.data());
    m_stream.avail_out = uInt(m_output.size());
    const int status = inflate(&m_stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        end(Damaged);
        return false;
    }
    const qint64 count = m_output.size() - qint64(m_stream.avail_out);
    if (count > 0) {
        if (m_produced + count > m_announced) {
            end(LongerThanAnnounced);
            return false;
        }
        const StatusResult allowed = m_allowGrowth(m_produced + count, count);
        if (allowed.isFailure()) {
            m_refusal = allowed;
            end(Refused);
            return false;
        }
        if (m_out->write(m_output.constData(), count) != count) {
            end(WriteFailed);
            return false;
        }
        m_produced += count;
    }
    if (status == Z_STREAM_END)
        m_memberEnded = true;
    return true;
}

void HttpBodyInflater::end(Outcome outcome)
{
    m_outcome = outcome;
    emit finished();
}
