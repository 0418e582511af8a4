#pragma once

#include <QObject>

// One transaction: the ordered steps carried out on a device for the web site or the user.
class Transaction : public QObject
{
    Q_OBJECT
public:
    // The numbers travel on the wire to and from the web service, so the gaps (no 2 and 3) and
    // the spelling of UpdatemembershipInfo are kept as they are. Fixed to int so that any number
    // a script or a reply carries stays a valid value.
    enum TransactionTypeEnum : int {
        None = 0,
        Sync = 1,
        RegisterDevice = 4,
        RenewDevice = 5,
        DownloadCourses = 6,
        SellTransferDevice = 7,
        UpgradeDevice = 8,
        DeviceAppUpdate = 9,
        DeviceBootUpdate = 10,
        UpdatemembershipInfo = 11,
        UpdateDeviceMap = 12,
        DeviceFlashUpdate = 13,
        UpdateLanguagePack = 14,
        LocalFileLoad = 99
    };
    Q_ENUM(TransactionTypeEnum)

    explicit Transaction(QObject *parent = nullptr);
};
