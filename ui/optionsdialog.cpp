/*
 * Ties the form's widgets to properties of the settings object by name, so no widget needs loading
 * or saving code of its own. visit() walks the bound widgets in both directions: the to... methods
 * fill them on construction, the from... methods write them back on OK. OK first checks the serial
 * work delay, then writes the values that differ, commits and closes. Whether the diagnostic
 * widgets were filled is remembered from construction and limits what may be written later.
 */
#include "ui/optionsdialog.h"
#include "ui_OptionsDialog.h"

#include "core/ferrowsettings.h"

#include <QEvent>
#include <QMessageBox>
#include <QtDebug>

OptionsDialog::OptionsDialog(QWidget *parent, FerrowSettings *settings)
    : QDialog(parent), ui(new Ui::OptionsDialog), m_settings(settings ? settings : FerrowSettings::Instance())
{
    ui->setupUi(this);

    // The lists must be filled before fromSettings() runs, because toComboBox() selects the stored
    // value by looking for its text among the items.
    for (QComboBox *combo : {ui->cmbAppUpdateMode, ui->cmbBootUpdateMode, ui->cmbEbootUpdateMode, ui->cmbTrayUpdateMode,
                             ui->cmbMapPackUpdateMode})
        combo->addItems(m_settings->updateModes());
    ui->cmbLogToFileMode->addItems(m_settings->logToFileModes());

    // Read once and kept: if diagnostic mode is switched on later, these widgets still hold no
    // setting's value.
    m_diagnosticWidgetsFilled = m_settings->inDiagnosticMode();
    fromSettings();

    if (!m_diagnosticWidgetsFilled) {
        const int hiddenHeight = ui->grpUpdateSettings->height() + ui->grpLogging->height() + ui->grpInternal->height();
        ui->grpUpdateSettings->hide();
        ui->grpLogging->hide();
        ui->grpInternal->hide();
        QRect shorter = geometry();
        // The dialog gives up the height of the hidden groups: heights of 100, 80 and 60 move the
        // bottom edge up by 240.
        shorter.setBottom(shorter.bottom() - hiddenHeight);
        setGeometry(shorter);
    }

    connect(ui->btnOk, &QPushButton::clicked, this, &OptionsDialog::okClicked);
    connect(ui->btnCancel, &QPushButton::clicked, this, &OptionsDialog::cancelClicked);
    // The layout now holds the dialog at its size hint, so the user can't resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

OptionsDialog::~OptionsDialog()
{
    delete ui;
}

// Drops the three-letter prefix and lowers the next letter: "chkWillAutoStart" becomes
// "willAutoStart". A name under four characters has nothing after the prefix and gives a null
// string. Renaming a widget in the form therefore breaks its tie to the setting.
QString OptionsDialog::settingNameFromWidget(const QObject *widget)
{
    const QString name = widget->objectName();
    if (name.size() < 4)
        return QString();
    return name.at(3).toLower() + name.mid(4);
}

QMessageBox *OptionsDialog::refusal() const
{
    // The box is kept for reuse after it is closed, so its existence alone does not mean a refusal
    // is on show.
    return m_refusal && m_refusal->isVisible() ? m_refusal : nullptr;
}

QList<QWidget *> OptionsDialog::boundWidgets(bool diagnostic) const
{
    // This check box is bound in either mode; the others only with the diagnostic groups.
    QList<QWidget *> widgets{ui->chkWillAutoStart};
    if (diagnostic) {
        widgets << ui->chkWillAutoDeleteLogs << ui->cmbAppUpdateMode << ui->cmbBootUpdateMode << ui->cmbTrayUpdateMode
                << ui->cmbMapPackUpdateMode << ui->cmbEbootUpdateMode << ui->chkLogToConsole << ui->cmbLogToFileMode
                << ui->chkIsHttpServerEnabled << ui->chkInDiagnosticMode << ui->intSerialWorkDelay;
    }
    return widgets;
}

void OptionsDialog::fromSettings()
{
    visit(boundWidgets(m_diagnosticWidgetsFilled), &OptionsDialog::toCheckBox, &OptionsDialog::toComboBox,
          &OptionsDialog::toLineEditForInteger);
}

// The widget list is chosen before the first write. Clearing chkInDiagnosticMode thus doesn't drop
// the delay field, which comes after it in the same pass.
void OptionsDialog::toSettings()
{
    // Diagnostic mode may have been switched elsewhere while the dialog was open: widgets that were
    // never filled hold no setting's value and are left out.
    visit(boundWidgets(m_diagnosticWidgetsFilled && m_settings->inDiagnosticMode()), &OptionsDialog::fromCheckBox,
          &OptionsDialog::fromComboBox, &OptionsDialog::fromLineEditForInteger);
}

void OptionsDialog::visit(const QList<QWidget *> &widgets, void (OptionsDialog::*onCheckBox)(QCheckBox *),
                          void (OptionsDialog::*onComboBox)(QComboBox *),
                          void (OptionsDialog::*onLineEdit)(QLineEdit *))
{
    // The widget's class picks the handler; a widget of any other class is passed over silently.
    for (QWidget *widget : widgets) {
        if (auto *box = qobject_cast<QCheckBox *>(widget))
            (this->*onCheckBox)(box);
        else if (auto *combo = qobject_cast<QComboBox *>(widget))
            (this->*onComboBox)(combo);
        else if (auto *edit = qobject_cast<QLineEdit *>(widget))
            (this->*onLineEdit)(edit);
    }
}

bool OptionsDialog::knownSetting(const QString &name) const
{
    // QObject::setProperty() with an undeclared name would quietly add a dynamic property, so a
    // mismatched widget name is stopped and logged here.
    if (m_settings->hasSetting(name))
        return true;
    qWarning() << "OptionsDialog: invalid setting name:" << name;
    return false;
}

void OptionsDialog::toCheckBox(QCheckBox *box)
{
    const QString name = settingNameFromWidget(box);
    if (knownSetting(name))
        box->setChecked(m_settings->property(name.toLatin1().constData()).toBool());
}

void OptionsDialog::toLineEditForInteger(QLineEdit *edit)
{
    const QString name = settingNameFromWidget(edit);
    if (knownSetting(name))
        edit->setText(m_settings->property(name.toLatin1().constData()).toString());
}

void OptionsDialog::toComboBox(QComboBox *combo)
{
    const QString name = settingNameFromWidget(combo);
    if (!knownSetting(name))
        return;
    const QString value = m_settings->property(name.toLatin1().constData()).toString();
    const int index = combo->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        qWarning() << "OptionsDialog: could not find value in combobox for value:" << value;
        // No item stands for the stored value: showing the first item would have OK write it
        // over a value the user never chose.
        combo->setCurrentIndex(-1);
        return;
    }
    combo->setCurrentIndex(index);
}

void OptionsDialog::fromCheckBox(QCheckBox *box)
{
    const QString name = settingNameFromWidget(box);
    if (!knownSetting(name))
        return;
    const QByteArray property = name.toLatin1();
    // Only a changed value is written, so pressing OK on an untouched dialog calls no setter.
    if (m_settings->property(property.constData()).toBool() != box->isChecked())
        m_settings->setProperty(property.constData(), box->isChecked());
}

void OptionsDialog::fromLineEditForInteger(QLineEdit *edit)
{
    const QString name = settingNameFromWidget(edit);
    if (!knownSetting(name))
        return;
    const QByteArray property = name.toLatin1();
    // The comparison uses the raw text, so " 50" against a stored 50 writes 50 again. okClicked()
    // has already refused text that is not a number, so toInt() does not fall back to 0 here.
    if (m_settings->property(property.constData()).toString() != edit->text())
        m_settings->setProperty(property.constData(), edit->text().trimmed().toInt());
}

void OptionsDialog::fromComboBox(QComboBox *combo)
{
    const QString name = settingNameFromWidget(combo);
    // Index -1 is what toComboBox() leaves for a stored value without an item; skipping it keeps
    // that value.
    if (!knownSetting(name) || combo->currentIndex() < 0)
        return;
    const QByteArray property = name.toLatin1();
    if (m_settings->property(property.constData()).toString() != combo->currentText())
        m_settings->setProperty(property.constData(), combo->currentText());
}

bool OptionsDialog::serialWorkDelayAcceptable() const
{
    // Empty text, "12.5" and numbers too large for an int all leave ok false. Both limits are
    // themselves accepted.
    bool ok = false;
    const int delay = ui->intSerialWorkDelay->text().trimmed().toInt(&ok);
    return ok && delay >= MinimumSerialWorkDelay && delay <= MaximumSerialWorkDelay;
}

void OptionsDialog::refuseSerialWorkDelay()
{
    // Built at the first refusal and owned by the dialog, then reused.
    if (!m_refusal) {
        m_refusal = new QMessageBox(this);
        m_refusal->setIcon(QMessageBox::Warning);
        m_refusal->setStandardButtons(QMessageBox::Ok);
        m_refusal->setWindowModality(Qt::WindowModal);
    }
    // Title and text are set at each refusal, so a reused box follows a language change.
    m_refusal->setWindowTitle(windowTitle());
    m_refusal->setText(tr("The serial work delay must be a whole number of milliseconds from %1 to %2.")
                           .arg(MinimumSerialWorkDelay)
                           .arg(MaximumSerialWorkDelay));
    // Shown without a nested event loop: the dialog stays open, waiting for a corrected value.
    m_refusal->open();
    ui->intSerialWorkDelay->setFocus();
    // With the old value selected, typing replaces it.
    ui->intSerialWorkDelay->selectAll();
}

void OptionsDialog::okClicked()
{
    // The same condition as in toSettings(): the delay is checked only when it would be written,
    // so a hidden field can't block OK.
    const bool writesDiagnosticWidgets = m_diagnosticWidgetsFilled && m_settings->inDiagnosticMode();
    if (writesDiagnosticWidgets && !serialWorkDelayAcceptable()) {
        qWarning() << "OptionsDialog: serial work delay refused:" << ui->intSerialWorkDelay->text();
        refuseSerialWorkDelay();
        // Leaving before toSettings() means a refused delay holds back the other edits too, and
        // nothing is half saved.
        return;
    }
    toSettings();
    // The commit follows the last property write, so it covers all the edits.
    m_settings->commit();
    accept();
}

void OptionsDialog::cancelClicked()
{
    // Edits stay in the widgets until OK, so there is nothing to undo.
    reject();
}

void OptionsDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // setupUi() set the form's texts in the language of that moment; a dialog open during a switch
    // needs them set again.
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
