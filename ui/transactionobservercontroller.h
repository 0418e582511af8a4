#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <functional>

class FerrowTray;
class ProgressDialog;
class Transaction;
class TransactionController;
class TransactionStep;

// Follows every transaction controller it is given: opens one progress window for a controller
// that asks for an observer, keeps its bar on the current step, shows the outcome when the
// transaction finishes, and lines the open windows up from the right edge of the primary screen's
// available area. Everything is keyed by a registration number that is never handed out twice: a
// local and a remote transaction may carry the same id side by side, and a new controller may be
// built at the address of one that has gone while that one's window still shows its outcome.
class TransactionObserverController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool activeTransactionCount READ hasActiveTransactions)

public:
    TransactionObserverController(FerrowTray *tray, QObject *parent = nullptr);
    ~TransactionObserverController() override;

    void registerTransactionController(TransactionController *controller);

    // The registered controllers that still exist and say they are active.
    int activeTransactionCount() const;
    bool hasActiveTransactions() const { return activeTransactionCount() != 0; }

    // The window of a controller; null when it has none (or it has gone).
    ProgressDialog *progressDialog(const TransactionController *controller) const;
    // The windows that exist, in the order they were opened.
    QList<ProgressDialog *> progressDialogs() const;

    static QString successText();
    // The failure text with one line for each code: the code and its sentence (codeLine).
    static QString failureText(const QStringList &codeLines);
    // A code with the sentence the user reads in the log: the one a failed step of the
    // transaction carried with it (result "errorText<n>" beside "errorCode<n>"), its values filled
    // in; else the error table's, when it needs no values; else the code alone (a web service's
    // own code, which the table does not know).
    static QString codeLine(const Transaction *transaction, const QString &code);

    // Where the windows line up: the primary screen's available area unless a test gives one.
    void setAvailableAreaSource(std::function<QRect()> source) { m_availableArea = std::move(source); }
    // How long an outcome stays on screen (ProgressDialog::DefaultCloseDelayMs unless shortened).
    void setCloseDelay(int milliseconds) { m_closeDelayMs = milliseconds; }
    // The gap between the available area's right edge and the first window.
    static constexpr int RightMargin = 50;

private slots:
    void arrangeProgressDialogs();
    void transactionCurrentStepChanged(TransactionStep *step);

private:
    struct Entry
    {
        quint64 key = 0;
        QPointer<TransactionController> controller;
        QPointer<Transaction> transaction;
        int id = 0;
        QPointer<ProgressDialog> dialog;
        bool dialogStarted = false;
        // The outcome the window shows, logged once each time it changes.
        QString shownOutcome;
        QList<QPointer<TransactionStep>> followedSteps;
    };

    Entry *entryFor(quint64 key);
    // The entry of a controller that still exists; a gone one's entry never matches.
    Entry *entryForController(const TransactionController *controller);
    Entry *entryForTransaction(const QObject *transaction);
    void updateProgressDialog(quint64 key);
    // Updates the window only once the transaction is finished: its outcome may change.
    void updateFinished(quint64 key);
    void transactionControllerNeedsObserverChanged(quint64 key);
    void transactionControllerDestroyed(quint64 key);
    void progressDialogDestroyed(quint64 key);
    void startProgressDialog(Entry &entry);
    void followStep(Entry &entry, TransactionStep *step);
    QRect availableArea() const;

    FerrowTray *m_tray;
    QList<Entry> m_entries;
    quint64 m_lastKey = 0;
    std::function<QRect()> m_availableArea;
    int m_closeDelayMs;
};
