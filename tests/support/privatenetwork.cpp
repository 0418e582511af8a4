/*
 * Moves the test process into its own network namespace by replacing it with unshare, then a shell
 * that sets up the interfaces, then the same test executable again. Environment variables are the
 * only state that survives these steps: enter() and the shell script write them, and the query
 * functions read them. enter() therefore runs twice in a successful start, and its second call
 * returns at once.
 */
#include "tests/support/privatenetwork.h"

#include <QProcess>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {
// Set by the process that re-executes: the namespace it started in, so the child can tell that
// it really runs in another one (and not under a variable inherited from elsewhere).
const char HostNamespaceVariable[] = "FERROW_HOST_NETNS";
// The setup script exports the first two under these same names, so a rename has to be made in
// both places. A setup error makes every test that asks skipReason() skip, a veth error only those
// that ask hasVeth(). The third is set by enter() when the process stays where it is.
const char SetupErrorVariable[] = "FERROW_NETNS_ERROR";
const char VethErrorVariable[] = "FERROW_NETNS_VETH_ERROR";
const char NoNamespaceVariable[] = "FERROW_NETNS_UNAVAILABLE";

// Run by /bin/sh inside the new namespace before the test itself. Each failure is recorded in
// the environment and the test runs anyway, inside the empty namespace, where it can only skip.
const char SetupScript[] = R"script(
ip link set lo up || export FERROW_NETNS_ERROR="cannot bring lo up"
ip route add 224.0.0.0/4 dev lo src 127.0.0.1 2>/dev/null
if ip link add fxv0 type veth peer name fxv1 2>/dev/null \
   && ip link set fxv0 up && ip link set fxv1 up \
   && ip -6 addr add fe80::a:1/64 dev fxv0 nodad && ip -6 addr add fe80::a:2/64 dev fxv1 nodad; then
  i=0
  while [ $i -lt 100 ]; do
    # /sys still shows the namespace the process started in; ip sees this one.
    ip -o link show fxv0 | grep -q "state UP" && ip -o link show fxv1 | grep -q "state UP" && break
    sleep 0.05; i=$((i+1))
  done
  [ $i -lt 100 ] || export FERROW_NETNS_VETH_ERROR="the veth pair did not come up"
else
  export FERROW_NETNS_VETH_ERROR="cannot create a veth pair"
fi
exec "$@"
)script";

// Tries the options on a throwaway "true" process, which leaves this process's namespace alone. A
// missing unshare fails the probe just as a missing permission does.
bool canUnshare(const char *options)
{
    const QByteArray probe = QByteArray("unshare ") + options + " true >/dev/null 2>&1";
    return std::system(probe.constData()) == 0;
}
}

namespace PrivateNetwork {

QByteArray namespaceOf(const QString &pid)
{
    struct stat status
    { };
    // stat() follows the link to the namespace itself, so two processes get the same text exactly
    // when they share a namespace.
    if (stat(QStringLiteral("/proc/%1/ns/net").arg(pid).toLocal8Bit().constData(), &status) != 0)
        return QByteArray();
    return QByteArray::number(qulonglong(status.st_dev)) + ':' + QByteArray::number(qulonglong(status.st_ino));
}

void enter(int argc, char **argv)
{
    // Without this the re-executed process would re-execute itself again without end.
    if (qEnvironmentVariableIsSet(HostNamespaceVariable) || qEnvironmentVariableIsSet(NoNamespaceVariable))
        return;
    const char *options = nullptr;
    // Plain -n needs privileges; -r first maps the user to root in a new user namespace. The shell
    // of the probe splits "-r -n" into two words, but execvp passes one argument as it stands,
    // hence "-rn".
    if (canUnshare("-n"))
        options = "-n";
    else if (canUnshare("-r -n"))
        options = "-rn";
    if (!options) {
        qputenv(NoNamespaceVariable, "unshare -n is not permitted here");
        return;
    }
    // Must be taken before the exec, while this is still the namespace to compare against.
    qputenv(HostNamespaceVariable, namespaceOf());

    char self[4096];
    // readlink() writes no terminating zero, so one byte is kept free for it.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        qputenv(NoNamespaceVariable, "cannot find the test executable");
        return;
    }
    self[length] = '\0';
    // The shell takes the word after the script as $0, so "ferrow-netns" fills that place and "$@"
    // begins with the executable. Started with the one argument -v, the script ends in: exec self
    // -v.
    std::vector<char *> arguments{const_cast<char *>("unshare"),
                                  const_cast<char *>(options),
                                  const_cast<char *>("/bin/sh"),
                                  const_cast<char *>("-c"),
                                  const_cast<char *>(SetupScript),
                                  const_cast<char *>("ferrow-netns"),
                                  self};
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    // An exec discards unwritten stdio buffers, so output printed so far would be lost.
    std::fflush(nullptr);
    execvp("unshare", arguments.data());
    // Only reached when the exec itself failed.
    qunsetenv(HostNamespaceVariable);
    qputenv(NoNamespaceVariable, "cannot execute unshare");
}

bool isInside()
{
    const QByteArray host = qgetenv(HostNamespaceVariable);
    return !host.isEmpty() && host != namespaceOf();
}

QString skipReason()
{
    // The reason enter() recorded comes first, as it says more than the general answer below.
    if (qEnvironmentVariableIsSet(NoNamespaceVariable))
        return QStringLiteral("no private network namespace: ") + qEnvironmentVariable(NoNamespaceVariable);
    if (!isInside())
        return QStringLiteral("not inside a private network namespace");
    if (qEnvironmentVariableIsSet(SetupErrorVariable))
        return QStringLiteral("private network namespace: ") + qEnvironmentVariable(SetupErrorVariable);
    return QString();
}

bool hasVeth(QString *reason)
{
    // A veth error means something only inside the namespace, so the general reasons take
    // precedence. The caller's string is overwritten on success too, with an empty one.
    QString why = skipReason();
    if (why.isEmpty() && qEnvironmentVariableIsSet(VethErrorVariable))
        why = qEnvironmentVariable(VethErrorVariable);
    if (reason)
        *reason = why;
    return why.isEmpty();
}

QString programInterface()
{
    return QStringLiteral("fxv0");
}

QString deviceInterface()
{
    return QStringLiteral("fxv1");
}

QHostAddress programIPv6()
{
    // A link-local address is ambiguous without its interface, so the scope is part of it. Address
    // and interface must match those in the setup script.
    return QHostAddress(QStringLiteral("fe80::a:1%fxv0"));
}

QHostAddress deviceIPv6()
{
    return QHostAddress(QStringLiteral("fe80::a:2%fxv1"));
}

bool ip(const QStringList &arguments, QString *output)
{
    // Keeps commands that change interfaces or routes from reaching the host's network.
    if (!isInside()) {
        if (output)
            *output = QStringLiteral("refused outside the private network namespace");
        return false;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ip"), arguments);
    const bool finished = process.waitForFinished(20000);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // The exit code has meaning only after a normal exit, so a crash is ruled out first. A program
    // that did not start or ran past 20 seconds fails through the wait.
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
}
