#pragma once

#include <QObject>

// Which way a file transfer moves bytes, for the device transfer workers and the web service's
// downloads and uploads alike. Scripts read a transfer's direction as this number.
namespace FileTransfer {
Q_NAMESPACE

enum TransferDirection { NoDirection = 0, Send = 1, Receive = 2 };
Q_ENUM_NS(TransferDirection)

} // namespace FileTransfer
