#pragma once

#include "tests/support/testmain.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

// A private network namespace for tests that send UDP multicast or take a fixed port (the
// program's loopback server): the test process re-executes itself under "unshare -n" before
// anything else runs, so its traffic never reaches a real network and no other program holds
// its ports. Inside, the loopback interface is up and carries IPv4 multicast, and a veth pair
// (programInterface <-> deviceInterface) with fixed link-local IPv6 addresses stands for a
// device's USB-Ethernet link. When no namespace can be made (no permission, no unshare) the test
// runs where it is and the tests that need the namespace skip with skipReason().
namespace PrivateNetwork {
// Re-executes the process inside a new network namespace, unless it is already inside one it
// made or none can be made; returns only in those two cases.
void enter(int argc, char **argv);
bool isInside();
// Why the multicast tests cannot run; empty when they can.
QString skipReason();
// Whether the veth pair came up (IPv6 tests need it); the reason when not.
bool hasVeth(QString *reason = nullptr);

QString programInterface();
QString deviceInterface();
// Link-local addresses with their interface as scope ("fe80::a:1%fxv0").
QHostAddress programIPv6();
QHostAddress deviceIPv6();

// The network namespace a process is in, as the device and inode of its /proc entry ("" when
// the process is gone); "self" names this process.
QByteArray namespaceOf(const QString &pid = QStringLiteral("self"));

// Runs "ip" with the arguments, inside the namespace only; false with the output when it fails.
bool ip(const QStringList &arguments, QString *output = nullptr);
}

// FERROW_TEST_MAIN for tests that need the private network namespace.
#define FERROW_PRIVATE_NETWORK_TEST_MAIN(TestObject)                                                                   \
    FERROW_TEST_MAIN_PREPARED(TestObject, PrivateNetwork::enter(argc, argv))
