/*
 * Builds and drives the window for one transaction. A repeating timer steps the spinner through
 * four scaled frames while the owner pushes in percentages and the waiting flag. Either outcome
 * call goes through showOutcome(), which swaps the progress panel for the finish panel, grows the
 * window if the text needs it and starts the timed close. The finished signal then deletes the
 * dialog.
 */
#include "ui/progressdialog.h"

#include "ui/uiresources.h"
#include "ui_ProgressDialog.h"

#include <QEvent>
#include <QLayout>
#include <QTimer>

ProgressDialog::ProgressDialog(int transactionId, QWidget *parent)
    : QDialog(parent), m_ui(new Ui::ProgressDialog), m_transactionId(transactionId)
{
    UiResources::ensureLoaded();
    m_spinTimer = new QTimer(this);
    connect(m_spinTimer, &QTimer::timeout, this, &ProgressDialog::advanceSpinImage);
    // The first tick cannot come before control returns to the event loop, so the frames loaded
    // further down are in place when it does; with an empty list advanceSpinImage() would read
    // past the end.
    m_spinTimer->start(SpinIntervalMs);

    m_ui->setupUi(this);
    m_ui->progress->setMinimum(0);
    m_ui->progress->setMaximum(100);
    m_ui->lblTIDValue->setText(QStringLiteral("%1").arg(transactionId));
    m_ui->pnlFinished->hide();
    m_ui->pnlProgress->show();
    resize(width(), height() - FinishPanelHeight);
    // The width never changes: a translated outcome longer than a line wraps (and the window grows
    // down to hold it) instead of pushing the window past the screen's edge.
    setFixedWidth(width());
    m_ui->lblFinishText->setWordWrap(true);
    m_ui->horizontalLayout_2->setStretchFactor(m_ui->lblFinishText, 1);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    for (int frame = 1; frame <= 4; ++frame)
        m_frames << loadScaledImage(QStringLiteral(":/Images/VelotideExpress_Active_%1.png").arg(frame));
    // Puts a picture up without waiting for the first tick. The index is raised before it is used,
    // so the window opens on index 1, the second image.
    advanceSpinImage();
    // The dialog must therefore live on the heap, and whoever keeps a pointer to it needs a
    // guarded one.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
}

ProgressDialog::~ProgressDialog()
{
    delete m_ui;
}

void ProgressDialog::setCurrentProgress(int percent)
{
    m_ui->progress->setValue(percent);
}

void ProgressDialog::setWaiting(bool waiting)
{
    // A first setWaiting(false) also ends here, so the form's own text stands until the flag
    // really changes.
    if (m_waiting == waiting)
        return;
    m_waiting = waiting;
    showProgressText();
}

void ProgressDialog::showProgressText()
{
    m_ui->lblProgressText->setText(m_waiting ? tr("Waiting for your Tavrin.") : tr("Do not unplug your Tavrin."));
}

void ProgressDialog::transactionSuccessful(const QString &text)
{
    showOutcome(text, true);
}

void ProgressDialog::transactionFailed(const QString &text)
{
    showOutcome(text, false);
}

void ProgressDialog::showOutcome(const QString &text, bool success)
{
    m_ui->lblFinishText->setText(text);
    m_ui->lblFinishSuccess->setVisible(success);
    m_ui->lblFinishError->setVisible(!success);
    m_ui->pnlProgress->hide();
    m_ui->pnlFinished->show();
    // Must follow the panel swap and the new text, because it measures what is visible now.
    fitHeightToOutcome();
    m_hasOutcome = true;
    // Every outcome starts its own close; the first to fire closes the window.
    QTimer::singleShot(m_closeDelayMs, this, &QDialog::accept);
}

void ProgressDialog::fitHeightToOutcome()
{
    QLayout *outer = layout();
    // Drops the cached size hints, which could still describe the progress panel or a shorter
    // text.
    outer->invalidate();
    const int needed =
        outer->hasHeightForWidth() ? outer->totalHeightForWidth(width()) : outer->totalSizeHint().height();
    // Only grows: a shorter outcome arriving later keeps the height already reached.
    if (needed > height())
        resize(width(), needed);
}

QPixmap ProgressDialog::loadScaledImage(const QString &path) const
{
    return QPixmap(path).scaledToWidth(m_ui->lblSpinner->width(), Qt::SmoothTransformation);
}

void ProgressDialog::advanceSpinImage()
{
    if (++m_frameIndex >= m_frames.size())
        m_frameIndex = 0;
    m_ui->lblSpinner->setPixmap(m_frames.at(m_frameIndex));
}

void ProgressDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        m_ui->retranslateUi(this);
        // retranslateUi() puts the form's own text back, so the line that fits the waiting flag is
        // set again after it.
        showProgressText();
    }
}
