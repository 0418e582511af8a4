// A second program for the tests that need two real processes: the single-instance channel and
// settings that one process commits and the next reads.
//
//   ferrow_instance_helper primary <key>              holds the channel, prints "received <text>"
//   ferrow_instance_helper forward <key> <args...>    forwards the named arguments and exits
//   ferrow_instance_helper hang <key>                 connects, sends half a header, never finishes
//   ferrow_instance_helper oversize <key>             announces a message far above the limit
//   ferrow_instance_helper settings                   prints every setting as name=value
//   ferrow_instance_helper commit <name> <text>       sets one setting from text and commits

#include "core/commandline.h"
#include "core/ferrowsettings.h"
#include "core/singleinstancechannel.h"

#include <QCoreApplication>
#include <QLocalSocket>
#include <QMetaProperty>
#include <QTextStream>

#include <cstdio>

namespace {
void say(const QString &line)
{
    QTextStream out(stdout);
    out << line << "\n";
    out.flush();
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Keeps this helper's log lines off stdout, which carries its answers.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);

    if (mode == QLatin1String("settings")) {
        FerrowSettings settings;
        const QMetaObject *meta = settings.metaObject();
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            say(QStringLiteral("%1=%2").arg(QString::fromLatin1(property.name()), property.read(&settings).toString()));
        }
        return 0;
    }
    if (mode == QLatin1String("commit")) {
        FerrowSettings settings;
        if (!settings.setSettingFromText(args.value(1), args.value(2)))
            return 1;
        settings.commit();
        return 0;
    }

    SingleInstanceChannel channel(args.value(1));
    if (mode == QLatin1String("primary")) {
        if (channel.isRunning()) {
            say(QStringLiteral("not primary"));
            return 2;
        }
        QObject::connect(&channel, &SingleInstanceChannel::messageReceived,
                         [](const QString &message) { say(QStringLiteral("received ") + message); });
        say(QStringLiteral("primary"));
        return app.exec();
    }
    if (!channel.isRunning()) {
        say(QStringLiteral("no instance"));
        return 2;
    }
    if (mode == QLatin1String("forward")) {
        const CommandLine commandLine(args.mid(2));
        bool allSent = true;
        for (const QString &message : commandLine.instanceMessages())
            allSent = channel.sendMessage(message, 5000) && allSent;
        say(allSent ? QStringLiteral("sent") : QStringLiteral("lost"));
        return allSent ? 0 : 1;
    }
    QLocalSocket socket;
    socket.connectToServer(channel.socketName());
    if (!socket.waitForConnected(5000))
        return 3;
    if (mode == QLatin1String("hang")) {
        socket.write("\0\0", 2);
        socket.waitForBytesWritten(5000);
        say(QStringLiteral("hanging"));
        return app.exec();
    }
    if (mode == QLatin1String("oversize")) {
        socket.write("\x7f\xff\xff\xff"
                     "abc",
                     7);
        socket.waitForBytesWritten(5000);
        const bool dropped = socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(20000);
        say(dropped ? QStringLiteral("dropped") : QStringLiteral("kept"));
        return 0;
    }
    return 4;
}
