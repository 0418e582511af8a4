#pragma once

#include "core/logstore.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTextCharFormat>

class LoggerViewHighlighter;
class ServiceManager;

namespace Ui {
class LoggerView;
}

// The live log: every record the log store holds, then each new one as it is logged, one display
// line per text line. The view narrows to one logging context, marks the lines holding a text,
// and clears. It follows the log through a LoggingObserver that it asks the logging service for;
// without one it stays empty.
class LoggerView : public QDialog
{
    Q_OBJECT
public:
    // Entry 0 of the context list: the whole log. A name, never translated.
    static const char *const EverythingEntry;

    explicit LoggerView(ServiceManager *serviceManager, QWidget *parent = nullptr);
    ~LoggerView() override;

    // Refills the display with the records of a context; a null context means every record.
    void setLoggerText(const QString &context);
    // Appends one record, one paragraph per non-empty line of its text.
    void addLog(const LogItem &item);

    bool shouldFilter() const { return !m_filterText.isEmpty(); }
    QString filterText() const { return m_filterText; }
    QString currentContext() const { return m_currentContext; }
    LoggingObserver *observer() const { return m_observer.data(); }
    LoggerViewHighlighter *highlighter() const { return m_highlighter; }

    // The mark applied to lines holding the find text.
    static QTextCharFormat markFormat();

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void onLogAdded(const LogItem &item);
    void onContextStarted(const QString &name);
    void onContextChanged(int index);
    void onFilterPressed();
    void onClearPressed();

private:
    void appendPlainLine(const QString &line);

    Ui::LoggerView *ui;
    LoggerViewHighlighter *m_highlighter = nullptr;
    QString m_filterText;
    QString m_currentContext;
    // Belongs to the log store and outlives the view.
    QPointer<LoggingObserver> m_observer;
};
