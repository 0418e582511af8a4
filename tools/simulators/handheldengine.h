#pragma once

#include <QByteArray>
#include <QString>

// A handheld that answers questions about itself on a small line protocol of ours: the program
// sends a line ending in '\n' (a '\r' before it is ignored) and the handheld answers one line.
//
//   "ESN?"   ->  "ESN <esn>\r\n", or "ESN <esn> BOOT\r\n" while it runs its boot loader
//   other    ->  "ERR <the line>\r\n"
//
// Lines longer than MaxLineLength are dropped whole, as a device's small buffer would. The
// engine keeps only its input buffer, so it runs on whichever thread the link simulator calls it.
class HandheldEngine
{
public:
    static constexpr int MaxLineLength = 256;

    explicit HandheldEngine(const QString &esn) : m_esn(esn) {}

    QString esn() const { return m_esn; }
    void setBootMode(bool bootMode) { m_bootMode = bootMode; }
    // Bytes from the program; returns the answers to every line completed by them.
    QByteArray onReceived(const QByteArray &bytes);
    int questionsAnswered() const { return m_answered; }

    static QByteArray esnQuery() { return QByteArrayLiteral("ESN?\r\n"); }
    // The ESN in one answer line, or a null text when the line is no ESN answer.
    static QString esnFromAnswer(const QByteArray &line);

private:
    QString m_esn;
    QByteArray m_line;
    bool m_overlong = false;
    bool m_bootMode = false;
    int m_answered = 0;
};
