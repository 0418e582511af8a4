#pragma once

#include <QList>
#include <QMetaType>
#include <QString>

// One running activity as the tray knows it: its kind ("Transaction") and its id within the kind.
struct FerrowTrayActivityItem
{
    QString type;
    QString id;
};

Q_DECLARE_METATYPE(FerrowTrayActivityItem)
Q_DECLARE_METATYPE(QList<FerrowTrayActivityItem>)
