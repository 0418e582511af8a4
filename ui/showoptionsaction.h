#pragma once

#include <QAction>

// A menu action that opens a new options dialog each time it is triggered. The dialog deletes
// itself when it finishes.
class ShowOptionsAction : public QAction
{
    Q_OBJECT
public:
    ShowOptionsAction(const QString &text, QObject *parent);

private slots:
    void onTriggered();
};
