#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>

class RawFileEngine;
class XModemEngine;

// A handheld that answers questions about itself and takes and gives files, on a small line
// protocol of ours: the program sends a line ending in '\n' (a '\r' before it is ignored) and the
// handheld answers one line ending in "\r\n".
//
//   "ESN?"              ->  "ESN <esn>", or "ESN <esn> BOOT" while it runs its boot loader
//   "STATUS?"           ->  "STATUS <esn> status=<status> battery=<percent> firmware=<version> rounds=<count>"
//   "CLEAR ROUNDS"      ->  "OK": the rounds are gone
//   "LOAD <name> <size>"->  "READY"; then the file comes in the handheld's file protocol, and
//                           "DONE <name> <size>" once it is stored, as received, under the name
//   "READ <name>"       ->  "FILE <size>" and the file as a raw stream right behind it
//                           ("rounds.dat": the rounds), or "ERR NOFILE <name>"
//   other               ->  "ERR <the line>"
//
// A <name> travels percent-encoded: the name's UTF-8 bytes, each byte other than the letters
// A-Z and a-z, the digits and "-._~" written as '%' and two hex digits ("my course.kp2" is
// "my%20course.kp2"). So every name the program's data folder accepts (blanks, accents, quotes,
// '#', a leading dash) is one word on the line and arrives as named. The handheld answers with
// the name as it came. A name that decodes to nothing, ".", "..", or holds '/' or '\' is refused.
//
// A loaded file comes as a raw file stream (a 4-byte little-endian size, the file, "[qorend]")
// on a socket, and by XMODEM (the handheld asking with 'C') on a serial line; a file read goes
// out as a raw file stream on either.
// Asked to, it cuts its link after so many bytes of the next file it takes, and keeps nothing of
// that file. Lines longer than MaxLineLength are dropped whole, as a device's small buffer would;
// the limit leaves room for a 255-byte name written wholly in escapes.
// Thread-safe: the link simulator calls it on its own thread while others read what it stored.
class HandheldEngine
{
public:
    static constexpr int MaxLineLength = 1024;
    // How the handheld takes a loaded file.
    enum FileProtocol { RawFile, XModem };

    explicit HandheldEngine(const QString &esn, FileProtocol files = RawFile);
    ~HandheldEngine();

    QString esn() const { return m_esn; }
    void setBootMode(bool bootMode) { m_bootMode = bootMode; }
    // Where loaded files are written (the name given on the LOAD line); none: kept in memory only.
    void setStoreFolder(const QString &folder) { m_storeFolder = folder; }
    void setRounds(const QByteArray &rounds);
    void setStatus(const QString &status, int battery, const QString &firmware);
    // The next LOAD ends the link once this many of its file's bytes have arrived (0: never).
    void cutNextLoadAfter(qint64 bytes);
    // Ends the link; called on the link's thread when a cut is due.
    std::function<void()> cutLink;
    // Each line the handheld answers, as it came; called on the link's thread.
    std::function<void(const QByteArray &)> heardLine;

    // A new connection: a half line and a transfer of the one before are forgotten, and after a
    // cut the handheld listens again.
    void linkReset();
    // Bytes from the program; returns what the handheld answers to them. Nothing is taken from
    // a cut link until linkReset().
    QByteArray onReceived(const QByteArray &bytes);
    int questionsAnswered() const { return m_answered; }
    QByteArray storedFile(const QString &name) const;
    int cutsMade() const;

    static QByteArray esnQuery() { return QByteArrayLiteral("ESN?\r\n"); }
    // The ESN in one answer line, or a null text when the line is no ESN answer.
    static QString esnFromAnswer(const QByteArray &line);
    // A name as it travels on a LOAD or READ line, and back.
    static QByteArray encodeName(const QString &name);
    static QString decodeName(const QByteArray &word);

private:
    QByteArray answerLine(const QByteArray &line);
    QByteArray takeFileBytes(const QByteArray &bytes);
    void finishLoad(const QByteArray &file);

    mutable QMutex m_mutex;
    QString m_esn;
    FileProtocol m_files;
    QString m_storeFolder;
    QByteArray m_rounds;
    QString m_status = QStringLiteral("Ready");
    int m_battery = 87;
    QString m_firmware = QStringLiteral("2.10");
    QByteArray m_line;
    bool m_overlong = false;
    bool m_bootMode = false;
    int m_answered = 0;
    QHash<QString, QByteArray> m_stored;
    // A load in progress.
    QString m_loadName;
    qint64 m_loadSize = -1;
    qint64 m_loadTaken = 0;
    qint64 m_cutAfter = 0;
    int m_cuts = 0;
    std::unique_ptr<RawFileEngine> m_rawReceiver;
    std::unique_ptr<XModemEngine> m_xmodem;
    bool m_cut = false;
};
