/*
 * Builds the dialog from its generated form and fills in the version.
 */
#include "ui/aboutdialog.h"
#include "ui_AboutDialog.h"

#include "ui/uiresources.h"

#include <QCoreApplication>

AboutDialog::AboutDialog(QWidget *parent) : QDialog(parent), ui(new Ui::AboutDialog)
{
    // Comes before setupUi, so the form's images can be found.
    UiResources::ensureLoaded();
    ui->setupUi(this);
    setWindowFlags(windowFlags() | Qt::CustomizeWindowHint);
    ui->lblVersion->setText(QStringLiteral("Version: %1").arg(QCoreApplication::applicationVersion()));
}

AboutDialog::~AboutDialog()
{
    delete ui;
}
