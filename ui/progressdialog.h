#pragma once

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QString>

class QTimer;
namespace Ui {
class ProgressDialog;
}

// The small borderless window that follows one transaction: a grey header with the transaction
// id, a spinner, "Do not unplug your Tavrin." and a progress bar. Once told the outcome it shows
// the check mark or the warning sign with the outcome text, wrapped inside the window's fixed
// width, and closes itself after the close delay, deleting itself. It knows nothing of transactions beyond their id.
class ProgressDialog : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(int transactionId READ transactionId)

public:
    static constexpr int DefaultCloseDelayMs = 20000;
    static constexpr int SpinIntervalMs = 100;
    // The height of the finish panel, which the window leaves out while it shows progress.
    static constexpr int FinishPanelHeight = 60;

    explicit ProgressDialog(int transactionId, QWidget *parent = nullptr);
    ~ProgressDialog() override;

    int transactionId() const { return m_transactionId; }

    // Percentages outside 0..100 leave the bar as it is.
    void setCurrentProgress(int percent);
    // While waiting (the handheld busy with another transaction) the window says so in place of
    // "Do not unplug your Tavrin.".
    void setWaiting(bool waiting);
    bool isWaiting() const { return m_waiting; }
    void transactionSuccessful(const QString &text);
    void transactionFailed(const QString &text);
    // Whether the finish panel is up (success or failure).
    bool hasOutcome() const { return m_hasOutcome; }

    // How long the outcome stays on screen before the window closes itself.
    int closeDelay() const { return m_closeDelayMs; }
    void setCloseDelay(int milliseconds) { m_closeDelayMs = milliseconds; }

    QPixmap loadScaledImage(const QString &path) const;
    // The index of the spinner frame on show (0 to 3).
    int spinFrameIndex() const { return m_frameIndex; }

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void advanceSpinImage();

private:
    void showOutcome(const QString &text, bool success);
    // Grows the window down when the outcome text needs more lines than it has room for.
    void fitHeightToOutcome();
    void showProgressText();

    Ui::ProgressDialog *m_ui;
    int m_transactionId;
    QTimer *m_spinTimer;
    QList<QPixmap> m_frames;
    int m_frameIndex = 0;
    bool m_hasOutcome = false;
    bool m_waiting = false;
    int m_closeDelayMs = DefaultCloseDelayMs;
};
