// devicesim: serves one simulated handheld for manual runs and for the benchmark.
//
//   devicesim --link pty|tcp|multicast [--protocol xmodem|file] --role receive|send [--check crc|sum] [--block 128|1024]
//             [--baud N] [--file PATH | --size BYTES] [--out PATH] [--ask-every MS]
//             [--real-receiver] [--cross-at BYTES] [--timeout SECONDS]
//   devicesim --link pty --baud N --relay "COMMAND ARGS"
//   devicesim --link pty|tcp --protocol handheld --esn ESN [--address ADDRESS] [--baud N]
//             [--store FOLDER] [--rounds PATH] [--cut-after BYTES] [--timeout SECONDS]
//
// It prints "endpoint <what the program opens>" as its first line, serves one XMODEM exchange
// and prints "done ok|failed bytes=<payload bytes>" at the end; the exit status is 0 on
// success. It ends once the program has read its last answer ("lingering until the program
// reads N bytes" when that takes longer than half a second), waiting 30 s at most for that. A
// receiver with --real-receiver asks again every --ask-every of quiet line until a whole packet
// has arrived, drops a packet that stops arriving and asks for it again, and answers a lone first
// EOT with NAK, as real receivers do; --cross-at sends one request more once that many bytes of
// packet 1 have arrived on a pty (before the rest of the packet) and prints "crossed packet 1"
// before its "done" line when it did. A
// receiver writes what it took to --out when given. A handheld answers its line
// protocol (HandheldEngine: ESN, status, commands, files loaded by raw stream over TCP or by
// XMODEM over a pty and read by raw stream over both) until its time is up or it is ended; it writes the files it takes into --store as
// received, reads its rounds from --rounds, and with --cut-after ends its link after that many
// bytes of the first file it takes (printing "cut"). It prints "heard <line>" for each line it
// answers. Over TCP it listens on a loopback address
// (127.0.0.1 unless --address names another), or on a link-local one ("fe80::2%veth1") inside a
// network namespace of its own only, as a USB-Ethernet handheld on its link.
//
// Multicast joins a group, so it runs only inside a network namespace of its own, which the
// program under test must share; for example:
//   unshare -rn sh -c 'ip link set lo up; devicesim --link multicast & <program> ...'
#include "tools/devicesim/devicesimulation.h"
#include "tools/simulators/deterministicbytes.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {
// The same bytes in every run, so a receiving program's file can be compared by size and content.
QByteArray patternOfSize(qint64 size)
{
    return DeterministicBytes::noise(size, 0x2545F491u);
}

// Group traffic must never reach a real network: multicast is served only where the loopback
// interface is the one network interface there is, as in a fresh network namespace.
bool inPrivateNetwork()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (!interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            return false;
    }
    return !interfaces.isEmpty();
}

// Link-local addresses are served only away from any real network: where no interface carries an
// address other than loopback and link-local ones, as in a namespace a test made.
bool onlyLinkLocalNetworks()
{
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (!entry.ip().isLoopback() && !entry.ip().isLinkLocal())
                return false;
        }
    }
    return true;
}

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves a simulated XMODEM or raw-file device on a pty, on loopback TCP or in a private network "
                       "namespace's multicast group."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("link"), QStringLiteral("pty, tcp or multicast"), QStringLiteral("link"),
                      QStringLiteral("pty")});
    parser.addOption({QStringLiteral("address"),
                      QStringLiteral("tcp: listen here (loopback; link-local only in a private network namespace)"),
                      QStringLiteral("address"), QStringLiteral("127.0.0.1")});
    parser.addOption({QStringLiteral("esn"), QStringLiteral("handheld: the ESN it answers with"), QStringLiteral("esn"),
                      QStringLiteral("SIM0000001")});
    parser.addOption(
        {QStringLiteral("store"), QStringLiteral("handheld: write the files it takes here"), QStringLiteral("folder")});
    parser.addOption(
        {QStringLiteral("rounds"), QStringLiteral("handheld: its rounds, from this file"), QStringLiteral("path")});
    parser.addOption({QStringLiteral("cut-after"),
                      QStringLiteral("handheld: cut the link after this many bytes of the first file it takes"),
                      QStringLiteral("bytes"), QStringLiteral("0")});
    parser.addOption(
        {QStringLiteral("protocol"),
         QStringLiteral(
             "xmodem, file (raw file with size and end marker; receive only) or handheld (answers ESN queries)"),
         QStringLiteral("protocol"), QStringLiteral("xmodem")});
    parser.addOption({QStringLiteral("role"), QStringLiteral("receive (the program sends) or send"),
                      QStringLiteral("role"), QStringLiteral("receive")});
    parser.addOption({QStringLiteral("check"), QStringLiteral("receiver asks for crc or sum"), QStringLiteral("check"),
                      QStringLiteral("crc")});
    parser.addOption({QStringLiteral("block"), QStringLiteral("sender block size, 128 or 1024"),
                      QStringLiteral("bytes"), QStringLiteral("1024")});
    parser.addOption({QStringLiteral("baud"), QStringLiteral("line rate of the pty; 0 unpaced"), QStringLiteral("baud"),
                      QStringLiteral("0")});
    parser.addOption({QStringLiteral("file"), QStringLiteral("sender: file to send"), QStringLiteral("path")});
    parser.addOption(
        {QStringLiteral("size"), QStringLiteral("sender: send this many pattern bytes"), QStringLiteral("bytes")});
    parser.addOption(
        {QStringLiteral("out"), QStringLiteral("receiver: write the file taken here"), QStringLiteral("path")});
    parser.addOption({QStringLiteral("ask-every"),
                      QStringLiteral("receiver: repeat the handshake this often until the sender starts"),
                      QStringLiteral("ms"), QStringLiteral("1000")});
    parser.addOption({QStringLiteral("real-receiver"),
                      QStringLiteral("receiver: ask again on every quiet period until a whole packet has arrived, drop "
                                     "a stalled packet, answer a lone first EOT with NAK")});
    parser.addOption({QStringLiteral("cross-at"),
                      QStringLiteral("receiver on a pty: one request more after this many bytes of packet 1"),
                      QStringLiteral("bytes"), QStringLiteral("0")});
    parser.addOption({QStringLiteral("relay"),
                      QStringLiteral("pty: the device is this command line (program and arguments, blank-separated), "
                                     "reached through the same paced line"),
                      QStringLiteral("command")});
    parser.addOption({QStringLiteral("timeout"), QStringLiteral("give up after this many seconds"),
                      QStringLiteral("seconds"), QStringLiteral("3600")});
    parser.process(app);

    DeviceSimulation::Options options;
    const QString link = parser.value(QStringLiteral("link"));
    options.link = link == QLatin1String("tcp") ? DeviceSimulation::Tcp
        : link == QLatin1String("multicast")    ? DeviceSimulation::Multicast
                                                : DeviceSimulation::Pty;
    if (options.link == DeviceSimulation::Multicast && !inPrivateNetwork()) {
        say(QStringLiteral("error multicast is served only inside a network namespace of its own (unshare -n)"));
        return 2;
    }
    options.role = parser.value(QStringLiteral("role")) == QLatin1String("send") ? DeviceSimulation::Send
                                                                                 : DeviceSimulation::Receive;
    const QString protocol = parser.value(QStringLiteral("protocol"));
    options.protocol = protocol == QLatin1String("file") ? DeviceSimulation::RawFile
        : protocol == QLatin1String("handheld")          ? DeviceSimulation::Handheld
                                                         : DeviceSimulation::XModem;
    options.esn = parser.value(QStringLiteral("esn"));
    options.storeFolder = parser.value(QStringLiteral("store"));
    options.cutAfter = parser.value(QStringLiteral("cut-after")).toLongLong();
    if (parser.isSet(QStringLiteral("rounds"))) {
        QFile rounds(parser.value(QStringLiteral("rounds")));
        if (!rounds.open(QIODevice::ReadOnly)) {
            say(QStringLiteral("error cannot read %1: %2").arg(rounds.fileName(), rounds.errorString()));
            return 2;
        }
        options.rounds = rounds.readAll();
    }
    options.address = QHostAddress(parser.value(QStringLiteral("address")));
    const bool linkLocal = options.address.isLinkLocal() && options.address.protocol() == QAbstractSocket::IPv6Protocol;
    if (!options.address.isLoopback() && !(linkLocal && onlyLinkLocalNetworks())) {
        say(QStringLiteral("error %1: only loopback, or link-local inside a network namespace of its own")
                .arg(parser.value(QStringLiteral("address"))));
        return 2;
    }
    if (options.protocol == DeviceSimulation::Handheld && options.link == DeviceSimulation::Multicast) {
        say(QStringLiteral("error a handheld is served on a pty or over TCP"));
        return 2;
    }
    if (options.protocol == DeviceSimulation::RawFile && options.role == DeviceSimulation::Send) {
        say(QStringLiteral("error the raw file protocol is served as a receiver only"));
        return 2;
    }
    options.crc = parser.value(QStringLiteral("check")) != QLatin1String("sum");
    options.blockSize = parser.value(QStringLiteral("block")).toInt() == 128 ? 128 : 1024;
    options.baud = parser.value(QStringLiteral("baud")).toInt();
    options.relayCommand = parser.value(QStringLiteral("relay")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    options.handshakeIntervalMs = qMax(10, parser.value(QStringLiteral("ask-every")).toInt());
    options.realReceiver = parser.isSet(QStringLiteral("real-receiver"));
    options.crossAt = qMax(0, parser.value(QStringLiteral("cross-at")).toInt());
    if (options.role == DeviceSimulation::Send && options.relayCommand.isEmpty()) {
        if (parser.isSet(QStringLiteral("file"))) {
            QFile file(parser.value(QStringLiteral("file")));
            if (!file.open(QIODevice::ReadOnly)) {
                say(QStringLiteral("error cannot read %1: %2").arg(file.fileName(), file.errorString()));
                return 2;
            }
            options.file = file.readAll();
        } else {
            options.file = patternOfSize(parser.value(QStringLiteral("size")).toLongLong());
        }
        if (options.file.isEmpty()) {
            say(QStringLiteral("error a sender needs --file or --size"));
            return 2;
        }
    }

    DeviceSimulation simulation(options);
    if (!simulation.isValid()) {
        say(QStringLiteral("error %1").arg(simulation.errorString()));
        return 2;
    }
    say(QStringLiteral("endpoint %1").arg(simulation.endPoint()));
    QObject::connect(&simulation, &DeviceSimulation::linkCut, &app, [] { say(QStringLiteral("cut")); });
    QObject::connect(&simulation, &DeviceSimulation::heard, &app,
                     [](const QByteArray &line) { say(QStringLiteral("heard ") + QString::fromLatin1(line)); });

    const QString out = parser.value(QStringLiteral("out"));
    int status = 1;
    bool reported = false;
    // The device's last answer (the ACK of the EOT) must reach the program before the line goes:
    // a pty whose master closes throws away what the program has not read yet, and the program
    // reads it late when the machine leaves it unscheduled for a while. So the line stays up
    // until the program has read everything; the wait first gives the system time to hand the
    // written bytes over to the program's side. A program that closed its port unread is not
    // seen (the simulator holds the port open too), so the wait has a bound.
    constexpr int LingerLimitMs = 30000;
    QTimer lingering;
    lingering.setInterval(20);
    QElapsedTimer lingered;
    bool saidLingering = false;
    QObject::connect(&lingering, &QTimer::timeout, &app, [&] {
        const qint64 unread = simulation.unreadByProgram();
        if (unread == 0 || lingered.hasExpired(LingerLimitMs)) {
            app.quit();
        } else if (!saidLingering) {
            saidLingering = true;
            say(QStringLiteral("lingering until the program reads %1 bytes").arg(unread));
        }
    });
    QObject::connect(&simulation, &DeviceSimulation::done, &app, [&](bool success) {
        reported = true;
        const QByteArray taken = simulation.received();
        if (!out.isEmpty() && options.role == DeviceSimulation::Receive) {
            QFile file(out);
            if (file.open(QIODevice::WriteOnly))
                file.write(taken);
        }
        if (simulation.requestCrossed())
            say(QStringLiteral("crossed packet 1"));
        const qint64 payload = options.role == DeviceSimulation::Receive ? taken.size() : options.file.size();
        say(QStringLiteral("done %1 bytes=%2")
                .arg(success ? QStringLiteral("ok") : QStringLiteral("failed"))
                .arg(payload));
        status = success ? 0 : 1;
        QTimer::singleShot(500, &lingering, [&] {
            lingered.start();
            lingering.start();
        });
    });
    QTimer::singleShot(parser.value(QStringLiteral("timeout")).toInt() * 1000, &app, [&] {
        // A program that never reads the last answer does not change how the exchange ended.
        if (!reported) {
            say(QStringLiteral("done failed timeout"));
            status = 3;
        }
        app.quit();
    });
    app.exec();
    return status;
}
