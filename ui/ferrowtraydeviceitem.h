#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One connected device as the tray lists it: its ESN (the key and the text shown) and a display
// name, which the tray does not show.
struct FerrowTrayDeviceItem
{
    QString id;
    QString name;
};

Q_DECLARE_METATYPE(FerrowTrayDeviceItem)
Q_DECLARE_METATYPE(QList<FerrowTrayDeviceItem>)
