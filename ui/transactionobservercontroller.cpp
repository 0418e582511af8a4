/*
 * Turns the signals of controllers, transactions and steps into updates of their progress windows.
 * Registration adds an entry and connects handlers that mostly carry just its key; each looks the
 * entry up again and stops quietly when it is gone. Updates read the transaction's present state
 * instead of trusting what a signal carried. An entry lives until both its controller and its
 * window are gone, and whichever goes last removes it. Opening, closing or growing a window lines
 * the visible ones up again.
 */
#include "ui/transactionobservercontroller.h"

#include "core/errorprovider.h"
#include "transactions/model/keyvaluelist.h"
#include "transactions/model/transaction.h"
#include "transactions/model/transactionoutcome.h"
#include "transactions/model/transactionstep.h"
#include "transactions/transactioncontroller.h"
#include "ui/ferrowtray.h"
#include "ui/progressdialog.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QtDebug>

TransactionObserverController::TransactionObserverController(FerrowTray *tray, QObject *parent)
    : QObject(parent), m_tray(tray), m_closeDelayMs(ProgressDialog::DefaultCloseDelayMs)
{
}

TransactionObserverController::~TransactionObserverController()
{
    // The windows are created without a parent, so they do not go with this object by themselves;
    // one still without an outcome would stay on screen.
    for (const Entry &entry : qAsConst(m_entries)) {
        if (entry.dialog)
            entry.dialog->deleteLater();
    }
}

// The result points into m_entries. Treat it as stale after anything that may add or remove an
// entry, and look the key up again.
TransactionObserverController::Entry *TransactionObserverController::entryFor(quint64 key)
{
    for (Entry &entry : m_entries) {
        if (entry.key == key)
            return &entry;
    }
    return nullptr;
}

TransactionObserverController::Entry *TransactionObserverController::entryForController(
    const TransactionController *controller)
{
    // The guarded pointer of a destroyed controller compares equal to null, so without this check
    // a null argument would find the entry of one that has gone.
    if (!controller)
        return nullptr;
    for (Entry &entry : m_entries) {
        if (entry.controller == controller)
            return &entry;
    }
    return nullptr;
}

TransactionObserverController::Entry *TransactionObserverController::entryForTransaction(const QObject *transaction)
{
    for (Entry &entry : m_entries) {
        // Requiring a living controller means that step changes arriving after it has gone no
        // longer reach the window.
        if (entry.controller && entry.transaction == transaction)
            return &entry;
    }
    return nullptr;
}

void TransactionObserverController::registerTransactionController(TransactionController *controller)
{
    Transaction *transaction = controller ? controller->transaction() : nullptr;
    if (!controller || !transaction) {
        qWarning() << "TransactionObserverController::registerTransactionController: no controller or no transaction";
        return;
    }
    // A second registration adds no entry and no connections, which would double every update; it
    // only asks again whether a window is wanted.
    if (Entry *known = entryForController(controller)) {
        qWarning() << "TransactionObserverController::registerTransactionController: controller already registered for "
                      "transaction:"
                   << transaction->TransactionID();
        transactionControllerNeedsObserverChanged(known->key);
        return;
    }
    Entry entry;
    // Raised before use, so keys start at 1 and an entry's default key of 0 is never a registered
    // one.
    entry.key = ++m_lastKey;
    entry.controller = controller;
    entry.transaction = transaction;
    // Copied so that log messages can still name the transaction after the object has gone.
    entry.id = transaction->TransactionID();
    m_entries.append(entry);
    // The handlers capture this number by value; a reference to the entry could dangle once the
    // list changes.
    const quint64 key = entry.key;

    connect(transaction, &Transaction::currentStepChanged, this,
            &TransactionObserverController::transactionCurrentStepChanged);
    // Guarded pointers are already null when destroyed() is emitted, so the handler could not find
    // the entry by its controller and has to use the key.
    connect(controller, &QObject::destroyed, this, [this, key]() { transactionControllerDestroyed(key); });
    // The flag the signal carries is not used: the controller is asked again.
    connect(controller, &TransactionController::needsObserverChanged, this,
            [this, key]() { transactionControllerNeedsObserverChanged(key); });
    // The outcome shows as soon as the script says the transaction has ended, whichever it says
    // first, and again when the codes it ended with arrive after the flag.
    connect(transaction, &Transaction::finishedChanged, this, [this, key]() { updateProgressDialog(key); });
    connect(transaction, &Transaction::stepsChanged, this, [this, key]() { updateProgressDialog(key); });
    connect(controller, &TransactionController::finished, this, [this, key]() { updateProgressDialog(key); });
    // The controller may have needed an observer before it was registered, in which case no signal
    // would announce it.
    transactionControllerNeedsObserverChanged(key);
}

void TransactionObserverController::transactionControllerNeedsObserverChanged(quint64 key)
{
    Entry *entry = entryFor(key);
    if (!entry || !entry->controller || !entry->transaction)
        return;
    // A controller that stops needing an observer does not lose its window; the window closes
    // through its outcome.
    if (entry->controller->needsObserver())
        startProgressDialog(*entry);
}

void TransactionObserverController::startProgressDialog(Entry &entry)
{
    if (entry.dialogStarted) {
        qWarning() << "TransactionObserverController: a progress dialog for transaction already exists. Transaction Id:"
                   << entry.id;
        return;
    }
    // Stays set after the window has closed, so a controller that asks again later does not get a
    // second one.
    entry.dialogStarted = true;
    const quint64 key = entry.key;
    auto *dialog = new ProgressDialog(entry.id);
    dialog->setCloseDelay(m_closeDelayMs);
    entry.dialog = dialog;
    // Shown before the windows are arranged, because arranging skips those that are not visible.
    dialog->show();
    arrangeProgressDialogs();
    updateProgressDialog(key);
    // The update may have run anything; look the entry up again.
    Entry *current = entryFor(key);
    if (current && current->transaction && !current->transaction->steps().isEmpty())
        followStep(*current, current->transaction->currentStep());
    connect(dialog, &QObject::destroyed, this, [this, key]() { progressDialogDestroyed(key); });
}

void TransactionObserverController::followStep(Entry &entry, TransactionStep *step)
{
    if (!step)
        return;
    // A step can become current more than once, and connecting it twice would run each update
    // twice. The list holds guarded pointers: a deleted step's place turns null, so a new step
    // built at the same address is still connected.
    for (const QPointer<TransactionStep> &followed : qAsConst(entry.followedSteps)) {
        if (followed == step)
            return;
    }
    entry.followedSteps.append(step);
    const quint64 key = entry.key;
    connect(step, &TransactionStep::stepProgressChanged, this, [this, key]() { updateProgressDialog(key); });
    connect(step, &TransactionStep::stepStatusChanged, this, [this, key]() { updateProgressDialog(key); });
    // A finished transaction's codes may be written on the step it ended on after the flag.
    connect(step, &TransactionStep::stepParametersChanged, this, [this, key]() { updateFinished(key); });
    connect(step, &TransactionStep::stepResultsChanged, this, [this, key]() { updateFinished(key); });
}

void TransactionObserverController::transactionCurrentStepChanged(TransactionStep *step)
{
    // sender() tells which transaction changed step. This works because the signal is connected
    // straight to this slot and not through a lambda.
    Entry *entry = entryForTransaction(sender());
    if (!entry)
        return;
    const quint64 key = entry->key;
    updateProgressDialog(key);
    // The update may have changed the entries, so the earlier pointer is not used again.
    entry = entryFor(key);
    if (entry && entry->transaction && !entry->transaction->steps().isEmpty())
        followStep(*entry, entry->transaction->currentStep());
    Q_UNUSED(step);
}

QString TransactionObserverController::successText()
{
    return tr("Tavrin finished working.");
}

// Codes go one to a line below the fixed text. An empty list leaves that last part blank, which is
// what a controller that vanished early shows.
QString TransactionObserverController::failureText(const QStringList &codeLines)
{
    return tr("Tavrin finished working, but\r\nan error has occurred.\r\n%1")
        .arg(codeLines.join(QStringLiteral("\r\n")));
}

QString TransactionObserverController::codeLine(const Transaction *transaction, const QString &code)
{
    if (code.isEmpty())
        return code;
    QString sentence;
    const QString codeKey = QStringLiteral("errorCode");
    const QList<TransactionStep *> steps = transaction ? transaction->steps() : QList<TransactionStep *>();
    // Both loops stop at the first sentence found. A matching code whose text is empty does not
    // end the search, so a later step can still supply one.
    for (int s = 0; s < steps.size() && sentence.isEmpty(); ++s) {
        const QVariantList results = steps.at(s)->StepResults();
        for (int i = 0; i < results.size() && sentence.isEmpty(); ++i) {
            const QString key = KeyValueList::keyAt(results, i);
            // The suffix pairs code and text: for "errorCode2", what follows the nine letters of
            // "errorCode" is "2", so the sentence is read from "errorText2".
            if (key.startsWith(codeKey) && KeyValueList::valueAt(results, i).toString() == code)
                sentence = KeyValueList::textValue(results, QStringLiteral("errorText") + key.mid(codeKey.size()));
        }
    }
    if (sentence.isEmpty()) {
        // Looked up as the log looks it up; without the values it was made with, a sentence
        // that names them would show its placeholders.
        static const QRegularExpression placeholder(QStringLiteral("%\\d"));
        sentence = ErrorProvider::Helper().getError(code);
        if (sentence.contains(placeholder))
            sentence.clear();
    }
    // Code "42" with the sentence "Card removed." gives "42: Card removed."; with no sentence it
    // gives "42".
    return sentence.isEmpty() ? code : code + QStringLiteral(": ") + sentence;
}

void TransactionObserverController::updateFinished(quint64 key)
{
    Entry *entry = entryFor(key);
    if (entry && entry->transaction && entry->transaction->finished())
        updateProgressDialog(key);
}

// May be called at any time and as often as signals arrive, since it works everything out afresh
// from the transaction. It does nothing once the controller, the transaction or the window has
// gone.
void TransactionObserverController::updateProgressDialog(quint64 key)
{
    Entry *entry = entryFor(key);
    if (!entry || !entry->controller || !entry->transaction || !entry->dialog)
        return;
    Transaction *transaction = entry->transaction;
    ProgressDialog *dialog = entry->dialog;
    if (!transaction->finished()) {
        // Before the first step exists the bar stands at 0 and the window does not say it is
        // waiting.
        TransactionStep *step = transaction->steps().isEmpty() ? nullptr : transaction->currentStep();
        dialog->setCurrentProgress(step ? step->StepProgress() : 0);
        dialog->setWaiting(step && step->StepStatus() == TransactionStep::Waiting);
        return;
    }
    // Worked out anew on each call, because codes that arrive after the finished flag can change
    // the text.
    const TransactionOutcome outcome = TransactionOutcome::of(transaction);
    if (!outcome.hasStopStep)
        qWarning() << "TransactionObserverController::updateProgressDialog: no stop step found for transaction:"
                   << entry->id;
    QStringList lines;
    for (const QString &code : outcome.codes)
        lines.append(codeLine(transaction, code));
    const QString text = outcome.failed ? failureText(lines) : successText();
    if (text != entry->shownOutcome) {
        entry->shownOutcome = text;
        // What the user read, in the log's one line.
        qDebug().noquote() << "TransactionObserverController: transaction" << entry->id
                           << "shows:" << QString(text).replace(QLatin1String("\r\n"), QLatin1String(" | "));
    }
    // The dialog is told even when the text is unchanged. Each call starts its own close timer and
    // the earliest one closes the window, so repeated updates do not keep it open longer.
    const QSize before = dialog->size();
    if (outcome.failed)
        dialog->transactionFailed(text);
    else
        dialog->transactionSuccessful(text);
    // A long outcome makes its window taller; a window standing on the bottom edge moves up.
    if (dialog->size() != before)
        arrangeProgressDialogs();
}

void TransactionObserverController::transactionControllerDestroyed(quint64 key)
{
    Entry *entry = entryFor(key);
    if (!entry)
        return;
    // A controller can go before its transaction is marked finished (a script exception, the
    // idle sweep); its window would otherwise stay on top for good with no outcome.
    if (entry->dialog && !entry->dialog->hasOutcome()) {
        qWarning() << "TransactionObserverController: controller went before its transaction finished. Transaction Id:"
                   << entry->id;
        entry->dialog->transactionFailed(failureText(QStringList()));
    }
    // While the window is up the entry stays, so the window is still lined up with the others.
    // progressDialogDestroyed() sees the null controller and removes the entry then.
    if (entry->dialog) {
        entry->controller = nullptr;
        return;
    }
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries.at(i).key == key) {
            m_entries.removeAt(i);
            break;
        }
    }
}

void TransactionObserverController::progressDialogDestroyed(quint64 key)
{
    for (int i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        if (entry.key != key)
            continue;
        if (entry.controller) {
            // The controller goes on; it keeps its one window, which has closed.
            entry.dialog = nullptr;
        } else {
            // This ends the life of the entry that the reference names; the loop is left right
            // after, as keys are unique.
            m_entries.removeAt(i);
        }
        break;
    }
    // Closes the gap that the vanished window left in the row.
    arrangeProgressDialogs();
}

int TransactionObserverController::activeTransactionCount() const
{
    int count = 0;
    for (const Entry &entry : m_entries) {
        if (entry.controller && entry.controller->isActive())
            ++count;
    }
    return count;
}

ProgressDialog *TransactionObserverController::progressDialog(const TransactionController *controller) const
{
    for (const Entry &entry : m_entries) {
        if (controller && entry.controller == controller)
            return entry.dialog;
    }
    return nullptr;
}

QList<ProgressDialog *> TransactionObserverController::progressDialogs() const
{
    QList<ProgressDialog *> dialogs;
    for (const Entry &entry : m_entries) {
        if (entry.dialog)
            dialogs.append(entry.dialog);
    }
    return dialogs;
}

QRect TransactionObserverController::availableArea() const
{
    if (m_availableArea)
        return m_availableArea();
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void TransactionObserverController::arrangeProgressDialogs()
{
    QList<ProgressDialog *> windows;
    for (const Entry &entry : qAsConst(m_entries)) {
        if (entry.dialog && entry.dialog->isVisible())
            windows.append(entry.dialog);
    }
    // Below, the first window's width is read, so the list must not be empty.
    if (windows.isEmpty())
        return;
    const QRect area = availableArea();
    QScreen *screen = QGuiApplication::primaryScreen();
    const int desktopWidth = screen ? screen->virtualGeometry().width() : area.width();
    // An area whose last pixel column is 1919 puts the right end of the row at 1869.
    int start = area.right() - RightMargin;
    const QRect icon = m_tray ? m_tray->trayGeometry() : QRect();
    if (icon.left() > desktopWidth / 2) {
        const int candidate = icon.left() + windows.first()->width();
        if (candidate <= area.left())
            start = candidate;
    }
    // The row fills leftwards, each window's left edge becoming the right limit of the next: from
    // 1869, frames 300 wide go to x 1569 and then 1269.
    for (ProgressDialog *window : qAsConst(windows)) {
        const QRect frame = window->frameGeometry();
        const int x = start - frame.width();
        // An area that starts below the screen's top, as with a taskbar there, holds the row at
        // its top. Otherwise the row stands at the bottom: a last pixel row of 1039 and a frame
        // 120 high give y 919.
        const int y = area.top() > 0 ? area.top() : area.bottom() - frame.height();
        window->move(x, y);
        start = x;
    }
}
