#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QSocketNotifier;
class QTimer;

// Tells the port enumerators that the kernel added, removed or changed a device, so a plugged
// handheld is looked at within a fraction of a second instead of at the next poll.
//
// It listens on a uevent netlink socket: the kernel's group, which needs no udevd, and where
// udevd runs also udevd's group, whose events come once the node has its permissions. An event
// is only a hint: the follower's refresh reads the system itself, so a malformed or forged
// datagram can change when a refresh runs, never what it finds.
//
// Beside the uevents it listens to the kernel's routing messages for links and addresses: a
// network interface that gains or loses an address, or goes up or down, refreshes the followers
// of "net" at once. Each follower names the
// subsystems it cares about; an event of one of them runs its refresh shortly after (the node
// has usually appeared by then) and again a while later (the node has its mode by then, and the
// device has finished its own start). Each window gives one refresh however many events came.
class HotplugMonitor : public QObject
{
    Q_OBJECT
public:
    enum Group : quint32 { KernelGroup = 1, UdevGroup = 2 };
    // Short enough to feel immediate, long enough for a burst of one plug (usb, tty, hidraw).
    static constexpr int DefaultQuickDelayMs = 150;
    // udevd has set the node's group and mode by then, and a slow device has come up.
    static constexpr int DefaultSettleDelayMs = 2000;
    // The kernel caps a uevent's environment at 2 KiB; udevd's form adds its properties.
    static constexpr int MaxDatagramSize = 8192;

    explicit HotplugMonitor(QObject *parent = nullptr);
    ~HotplugMonitor() override;

    // The process's monitor, created on first use; its socket opens with the first follower.
    static HotplugMonitor *shared();

    // Opens the socket (once). A socket that cannot be opened is logged once; discovery then
    // relies on its poll.
    bool open();
    bool isOpen() const { return m_notifier != nullptr; }
    quint32 groups() const { return m_groups; }

    // Runs `refresh` after events of these subsystems, until unfollow() or until `context` goes.
    void follow(QObject *context, const QStringList &subsystems, std::function<void()> refresh);
    void unfollow(QObject *context);
    // Tests shorten the windows; takes effect from the next event.
    void setDelays(int quickMs, int settleMs);

    // The subsystem a datagram announces, or empty when it is no uevent we can read.
    static QString subsystemOf(const QByteArray &datagram);
    // One datagram as the socket gave it, with where it came from (the sender's port id, the
    // groups it was sent to, the sender's user id or -1 when unknown). Returns whether it
    // scheduled a refresh.
    bool handleDatagram(const QByteArray &datagram, quint32 senderPort, quint32 groups, qint64 senderUid);
    // One datagram of the routing socket; returns whether it scheduled a refresh.
    bool handleRouteDatagram(const QByteArray &datagram, quint32 senderPort);

signals:
    void deviceEvent(const QString &subsystem);

private slots:
    void readSocket();
    void readRouteSocket();

private:
    struct Follower
    {
        // The key only: never dereferenced once the context is destroyed.
        QObject *context = nullptr;
        QStringList subsystems;
        std::function<void()> refresh;
        QTimer *quick = nullptr;
        QTimer *settle = nullptr;
    };
    void schedule(Follower *follower, int quickDelayMs);
    void openRouteSocket();
    void removeFollower(int index);

    int m_socket = -1;
    quint32 m_groups = 0;
    QSocketNotifier *m_notifier = nullptr;
    int m_routeSocket = -1;
    QSocketNotifier *m_routeNotifier = nullptr;
    bool m_openTried = false;
    int m_quickDelayMs = DefaultQuickDelayMs;
    int m_settleDelayMs = DefaultSettleDelayMs;
    QList<Follower *> m_followers;
};
