#pragma once

#include <QDialog>
#include <QList>

class FerrowSettings;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMessageBox;

namespace Ui {
class OptionsDialog;
}

// The settings editor. Each editing widget is bound to one setting by its object name: the kind
// prefix is dropped and the next letter lower-cased ("chkIsHttpServerEnabled" edits
// "isHttpServerEnabled"), and the setting is read and written as a property of the settings
// object. Outside diagnostic mode only the auto-start box shows. OK stages what the user changed
// and commits; Cancel writes nothing.
class OptionsDialog : public QDialog
{
    Q_OBJECT
public:
    // The serial work delay is both the serial port's timeout and the poll period of its I/O
    // thread, in milliseconds: 0 would make the thread spin, a negative value stop its polling,
    // and beyond a second a device's replies time out.
    static constexpr int MinimumSerialWorkDelay = 1;
    static constexpr int MaximumSerialWorkDelay = 1000;

    // The settings default to the running program's (FerrowSettings::Instance()).
    explicit OptionsDialog(QWidget *parent = nullptr, FerrowSettings *settings = nullptr);
    ~OptionsDialog() override;

    // Derives the setting's name from a bound widget's object name.
    static QString settingNameFromWidget(const QObject *widget);

    // The message box that refused the last OK, while it shows; null otherwise.
    QMessageBox *refusal() const;

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void okClicked();
    void cancelClicked();

private:
    // The widgets bound to settings, in the order they are read and written; the auto-start box
    // comes first and is the only one outside diagnostic mode.
    QList<QWidget *> boundWidgets(bool diagnostic) const;
    void fromSettings();
    void toSettings();
    // Hands each widget to the operation for its kind.
    void visit(const QList<QWidget *> &widgets, void (OptionsDialog::*onCheckBox)(QCheckBox *),
               void (OptionsDialog::*onComboBox)(QComboBox *), void (OptionsDialog::*onLineEdit)(QLineEdit *));
    bool serialWorkDelayAcceptable() const;
    void refuseSerialWorkDelay();

    bool knownSetting(const QString &name) const;
    void toCheckBox(QCheckBox *box);
    void toLineEditForInteger(QLineEdit *edit);
    void toComboBox(QComboBox *combo);
    void fromCheckBox(QCheckBox *box);
    void fromLineEditForInteger(QLineEdit *edit);
    void fromComboBox(QComboBox *combo);

    Ui::OptionsDialog *ui;
    FerrowSettings *m_settings;
    // Whether the diagnostic widgets were filled from the settings when the dialog opened: only
    // filled widgets may be written back.
    bool m_diagnosticWidgetsFilled = false;
    QMessageBox *m_refusal = nullptr;
};
