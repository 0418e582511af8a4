#pragma once

#include <QDialog>

namespace Ui {
class AboutDialog;
}

// The About box: the program's icon, what it does, the libraries it is built on, the maker's
// notice and the version. Fixed in size; its texts are set once and stay in the language they
// were built in.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(QWidget *parent = nullptr);
    ~AboutDialog() override;

private:
    Ui::AboutDialog *ui;
};
