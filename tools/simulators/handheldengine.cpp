/*
 * Plays the device end of a link in memory: received bytes go into onReceived, and the bytes to
 * send back are its return value. The engine reads command lines until a LOAD creates a receiver;
 * while one exists, input goes to takeFileBytes instead, and finishLoad keeps the result. A
 * planned cut silences the engine until linkReset. Public methods that touch the shared state take
 * the mutex, and the private helpers rely on onReceived already holding it.
 */
#include "handheldengine.h"

#include "rawfileengine.h"
#include "xmodemengine.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QMutexLocker>
#include <QtEndian>

namespace {
// File names on a LOAD or READ line are one plain name: the handheld has one folder.
bool isPlainName(const QString &name)
{
    // finishLoad appends the name to a folder path, so separators and dot names are refused. The
    // check sees the decoded name, so "%2E%2E" is refused like "..".
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

// Blank lines do not count: "a\nb\n" splits into three parts and gives 2.
int roundCount(const QByteArray &rounds)
{
    int count = 0;
    for (const QByteArray &line : rounds.split('\n'))
        count += line.trimmed().isEmpty() ? 0 : 1;
    return count;
}
} // namespace

HandheldEngine::HandheldEngine(const QString &esn, FileProtocol files) : m_esn(esn), m_files(files) { }

HandheldEngine::~HandheldEngine() = default;

void HandheldEngine::setRounds(const QByteArray &rounds)
{
    QMutexLocker lock(&m_mutex);
    m_rounds = rounds;
}

void HandheldEngine::setStatus(const QString &status, int battery, const QString &firmware)
{
    QMutexLocker lock(&m_mutex);
    m_status = status;
    m_battery = battery;
    m_firmware = firmware;
}

// Arms a single cut, which takeFileBytes disarms when it fires; zero or less means no cut.
void HandheldEngine::cutNextLoadAfter(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_cutAfter = bytes;
}

QByteArray HandheldEngine::storedFile(const QString &name) const
{
    QMutexLocker lock(&m_mutex);
    return m_stored.value(name);
}

int HandheldEngine::cutsMade() const
{
    QMutexLocker lock(&m_mutex);
    return m_cuts;
}

// Returns to line mode, dropping a half-read line and an unfinished load. Stored files, rounds and
// an armed cut survive.
void HandheldEngine::linkReset()
{
    QMutexLocker lock(&m_mutex);
    m_cut = false;
    m_line.clear();
    m_overlong = false;
    m_rawReceiver.reset();
    m_xmodem.reset();
}

// Input may be split anywhere: m_line carries an unfinished line to the next call, and one call
// can answer several lines. The callbacks heardLine and cutLink run with the mutex held.
QByteArray HandheldEngine::onReceived(const QByteArray &bytes)
{
    QMutexLocker lock(&m_mutex);
    if (m_cut)
        return QByteArray();
    if (m_rawReceiver || m_xmodem)
        return takeFileBytes(bytes);
    QByteArray answers;
    for (int i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (c != '\n') {
            // Bytes beyond the limit are dropped but still read up to the newline, so the tail of
            // an overlong line is not taken for a command.
            if (m_line.size() >= MaxLineLength)
                m_overlong = true;
            else
                m_line.append(c);
            continue;
        }
        QByteArray line = m_line;
        const bool overlong = m_overlong;
        m_line.clear();
        m_overlong = false;
        if (overlong)
            continue;
        if (line.endsWith('\r'))
            line.chop(1);
        ++m_answered;
        if (heardLine)
            heardLine(line);
        answers += answerLine(line);
        // What follows the LOAD line belongs to the file.
        if (m_rawReceiver || m_xmodem) {
            const QByteArray rest = bytes.mid(i + 1);
            if (!rest.isEmpty())
                answers += takeFileBytes(rest);
            // The rest of the chunk has gone to the receiver; looping on would read it again as
            // commands.
            break;
        }
    }
    return answers;
}

QByteArray HandheldEngine::answerLine(const QByteArray &line)
{
    const QList<QByteArray> words = line.split(' ');
    const QByteArray command = words.value(0);
    if (line == "ESN?")
        return "ESN " + m_esn.toLatin1() + (m_bootMode ? " BOOT" : "") + "\r\n";
    if (line == "STATUS?")
        return QStringLiteral("STATUS %1 status=%2 battery=%3 firmware=%4 rounds=%5\r\n")
            .arg(m_esn, m_status)
            .arg(m_battery)
            .arg(m_firmware)
            .arg(roundCount(m_rounds))
            .toLatin1();
    if (line == "CLEAR ROUNDS") {
        m_rounds.clear();
        return "OK\r\n";
    }
    // With a single word, value(1) is empty, and the empty name then fails isPlainName.
    const QString name = decodeName(words.value(1));
    if (command == "LOAD" && words.size() == 3 && isPlainName(name)) {
        bool sizeOk = false;
        m_loadSize = words.value(2).toLongLong(&sizeOk);
        // Refused before a receiver exists, so the engine stays in line mode. A size of zero is
        // accepted.
        if (!sizeOk || m_loadSize < 0)
            return "ERR " + line + "\r\n";
        m_loadName = name;
        m_loadTaken = 0;
        if (m_files == RawFile) {
            m_rawReceiver = std::make_unique<RawFileEngine>();
            return "READY\r\n";
        }
        // In XMODEM the receiver opens the transfer, so its start bytes follow the READY line at
        // once.
        m_xmodem.reset(XModemEngine::receiver(XModemEngine::Crc));
        return "READY\r\n" + m_xmodem->start();
    }
    if (command == "READ" && words.size() == 2 && isPlainName(name)) {
        // This name is served from m_rounds, even when that is empty, and hides a stored file of
        // the same name.
        const bool isRounds = name == QLatin1String("rounds.dat");
        if (!isRounds && !m_stored.contains(name))
            return "ERR NOFILE " + words.value(1) + "\r\n";
        const QByteArray file = isRounds ? m_rounds : m_stored.value(name);
        QByteArray size(4, '\0');
        // The contents follow a four-byte little-endian length: 258 bytes give 02 01 00 00.
        qToLittleEndian<qint32>(qint32(file.size()), size.data());
        return "FILE " + QByteArray::number(file.size()) + "\r\n" + size + file + RawFileEngine::Marker;
    }
    return "ERR " + line + "\r\n";
}

// Counts bytes as they cross the link, protocol overhead included. With a cut at 100 and chunks of
// 60, the second chunk brings the count to 120 and is dropped whole.
QByteArray HandheldEngine::takeFileBytes(const QByteArray &bytes)
{
    m_loadTaken += bytes.size();
    if (m_cutAfter > 0 && m_loadTaken >= m_cutAfter) {
        // The link goes down mid-file: nothing of it is kept, and the next load is whole.
        m_cutAfter = 0;
        ++m_cuts;
        m_cut = true;
        m_rawReceiver.reset();
        m_xmodem.reset();
        if (cutLink)
            cutLink();
        return QByteArray();
    }
    if (m_rawReceiver) {
        m_rawReceiver->onReceived(bytes);
        if (!m_rawReceiver->isComplete())
            return QByteArray();
        const QByteArray file = m_rawReceiver->file();
        m_rawReceiver.reset();
        finishLoad(file);
        return "DONE " + encodeName(m_loadName) + ' ' + QByteArray::number(file.size()) + "\r\n";
    }
    QByteArray answer = m_xmodem->onReceived(bytes);
    if (!m_xmodem->isDone())
        return answer;
    // Result and contents are read before the reset destroys them. A 200-byte file sent as two
    // 128-byte blocks is trimmed from 256 back to 200.
    const bool ok = m_xmodem->succeeded();
    // XMODEM pads its last block; the LOAD line said how long the file is.
    const QByteArray file = m_xmodem->received().left(int(m_loadSize));
    m_xmodem.reset();
    if (!ok)
        return answer + "ERR LOAD " + encodeName(m_loadName) + "\r\n";
    finishLoad(file);
    return answer + "DONE " + encodeName(m_loadName) + ' ' + QByteArray::number(file.size()) + "\r\n";
}

// READ and storedFile use the copy in memory; the folder copy is an extra, and failing to open it
// does not change the DONE answer. A repeated name replaces the earlier file.
void HandheldEngine::finishLoad(const QByteArray &file)
{
    m_stored.insert(m_loadName, file);
    if (m_storeFolder.isEmpty())
        return;
    QDir().mkpath(m_storeFolder);
    QFile stored(m_storeFolder + QLatin1Char('/') + m_loadName);
    if (stored.open(QIODevice::WriteOnly | QIODevice::Truncate))
        stored.write(file);
}

// Command lines are split at spaces, so "my file" has to travel as "my%20file".
QByteArray HandheldEngine::encodeName(const QString &name)
{
    return name.toUtf8().toPercentEncoding();
}

QString HandheldEngine::decodeName(const QByteArray &word)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(word));
}

// "ESN 123 BOOT\r\n" gives "123". Trimming turns a bare "ESN " into "ESN", which fails the prefix
// test and gives an empty string.
QString HandheldEngine::esnFromAnswer(const QByteArray &line)
{
    QByteArray text = line.trimmed();
    if (!text.startsWith("ESN ") || text.size() < 5)
        return QString();
    return QString::fromLatin1(text.mid(4).split(' ').value(0));
}
