#pragma once

// Makes the records, the discovery requests and their lists known to Qt's type system under the
// names that properties, signals and script converters spell ("DeviceInfo*",
// "QList<DeviceInfo*>", "DevicePort::PortType"). Qt declares pointers to QObject classes and
// lists of them by itself; what it does not do is register them before their first use, and a
// name-based connection or a script converter looks the name up. Safe to call any number of times.
void registerRecordMetaTypes();
