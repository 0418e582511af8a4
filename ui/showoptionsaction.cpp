#include "ui/showoptionsaction.h"

#include "ui/optionsdialog.h"

ShowOptionsAction::ShowOptionsAction(const QString &text, QObject *parent) : QAction(text, parent)
{
    connect(this, &QAction::triggered, this, &ShowOptionsAction::onTriggered);
}

void ShowOptionsAction::onTriggered()
{
    auto *dialog = new OptionsDialog;
    // Without an owner, a finished dialog would stay in memory until the program ends.
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->show();
}
