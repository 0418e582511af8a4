#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

// Turns Unix signals into a Qt signal on the thread that owns the watcher. The session ends a
// desktop program with SIGTERM (at logout), a terminal with SIGINT or SIGHUP; the program then
// quits through its ordinary shutdown path instead of dying with unwritten log lines.
//
// A signal handler may do almost nothing, so it only writes the signal number into a socket
// pair; the watcher reads it from the event loop. One watcher exists at a time.
class UnixSignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignalWatcher(QObject *parent = nullptr);
    ~UnixSignalWatcher() override;

    // Starts delivering the signal as signalReceived(). Returns false when it cannot.
    bool watch(int signalNumber);
    bool isValid() const { return m_notifier != nullptr; }

    // A write to a closed socket or pipe (a web page that went away) must not end the process.
    static void ignoreSignal(int signalNumber);

signals:
    void signalReceived(int signalNumber);

private slots:
    void readSignals();

private:
    static void handleSignal(int signalNumber);

    QSocketNotifier *m_notifier = nullptr;
    QList<int> m_watched;
};
