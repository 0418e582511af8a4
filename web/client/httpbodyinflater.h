#pragma once

#include "core/statusresult.h"

#include <QByteArray>
#include <QObject>

#include <functional>

#include <zlib.h>

class QIODevice;

// Inflates a downloaded body that the web service labelled "gzip" (a zlib stream or a gzip file;
// a gzip file of several members is inflated whole) from one file into another, in slices of at
// most sliceMs() each so the GUI thread keeps running: a small body can stand for gigabytes.
//
// It stops with a failure as soon as the output would pass the announced length
// (LongerThanAnnounced) or the bound the caller checks (Refused, with the caller's result).
// finished() is emitted once, on a later turn of the event loop.
class HttpBodyInflater : public QObject
{
    Q_OBJECT

public:
    enum Outcome { Running, Inflated, Damaged, WriteFailed, LongerThanAnnounced, Refused };
    // Whether the output may grow to `size` bytes, `growth` of them new.
    using GrowthCheck = std::function<StatusResult(qint64 size, qint64 growth)>;

    // The longest time one slice inflates before it lets the event loop run (20 ms); tests
    // shorten it.
    static int sliceMs();
    static void setSliceMs(int milliseconds);

    // Both devices open; neither is owned.
    HttpBodyInflater(QIODevice *in, QIODevice *out, qint64 announcedLength, GrowthCheck allowGrowth,
                     QObject *parent = nullptr);
    ~HttpBodyInflater() override;

    void start();
    Outcome outcome() const { return m_outcome; }
    // The caller's refusal, when the outcome is Refused.
    StatusResult refusal() const { return m_refusal; }
    qint64 produced() const { return m_produced; }

signals:
    void finished();

private slots:
    void inflateSlice();

private:
    // One step: more input or one buffer of output. False once finished.
    bool step();
    void end(Outcome outcome);

    QIODevice *m_in;
    QIODevice *m_out;
    qint64 m_announced;
    GrowthCheck m_allowGrowth;
    z_stream m_stream{};
    bool m_streamReady = false;
    // The last member ended at the end of the input read so far.
    bool m_memberEnded = false;
    QByteArray m_input;
    QByteArray m_output;
    qint64 m_produced = 0;
    Outcome m_outcome = Running;
    StatusResult m_refusal;
};
