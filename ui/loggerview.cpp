#include "ui/loggerview.h"
#include "ui_LoggerView.h"

#include "core/loggingservice.h"
#include "core/logstore.h"
#include "core/servicemanager.h"
#include "ui/loggerviewhighlighter.h"

#include <QEvent>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>

const char *const LoggerView::EverythingEntry = "(Everything)";

LoggerView::LoggerView(ServiceManager *serviceManager, QWidget *parent) : QDialog(parent), ui(new Ui::LoggerView)
{
    ui->setupUi(this);

    if (serviceManager) {
        auto *response =
            qobject_cast<LoggingObserverResponse *>(serviceManager->request(new LoggingObserverRequest(this)));
        if (response)
            m_observer = response->observer();
    }

    m_highlighter = new LoggerViewHighlighter(ui->logBrowser->document());

    ui->cmbContexts->addItem(QString::fromLatin1(EverythingEntry));
    if (m_observer) {
        ui->cmbContexts->addItems(m_observer->contexts());
        connect(m_observer, &LoggingObserver::logItemAdded, this, &LoggerView::onLogAdded);
        connect(m_observer, &LoggingObserver::contextStarted, this, &LoggerView::onContextStarted);
    }
    // Connected only once the list is built, so building it never refills the display.
    ui->cmbContexts->setCurrentIndex(0);
    connect(ui->cmbContexts, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &LoggerView::onContextChanged);
    connect(ui->btnFilter, &QPushButton::clicked, this, &LoggerView::onFilterPressed);
    connect(ui->pushButtonClear, &QPushButton::clicked, this, &LoggerView::onClearPressed);

    // An ordinary top-level window with minimise and maximise buttons, not a dialog-type window.
    setWindowFlags(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);

    setLoggerText(QString());
}

LoggerView::~LoggerView()
{
    // The observer was made for this view alone; the store keeps every live observer fed, and
    // copies records to the terminal only while none is left.
    delete m_observer.data();
    delete ui;
}

QTextCharFormat LoggerView::markFormat()
{
    return LoggerViewHighlighter::levelFormat(QColor(51, 51, 204), QFont::Bold);
}

void LoggerView::setLoggerText(const QString &context)
{
    ui->logBrowser->setPlainText(QString());
    if (!m_observer)
        return;
    const QList<LogItem> items = context.isNull() ? m_observer->logItems() : m_observer->logItemsForContext(context);
    for (const LogItem &item : items)
        addLog(item);
}

void LoggerView::addLog(const LogItem &item)
{
    const QStringList lines = item.toString().split(QLatin1Char('\n'));
    for (const QString &part : lines) {
        const QString line = part.trimmed();
        if (!line.isEmpty())
            appendPlainLine(line);
    }
}

void LoggerView::appendPlainLine(const QString &line)
{
    // Log lines carry text from web pages and devices; taken for rich text they would show mangled
    // or not at all, so each goes in as plain text in a paragraph of its own. The view keeps
    // following the end when it was there, as QTextEdit::append does.
    QScrollBar *scrollBar = ui->logBrowser->verticalScrollBar();
    const bool atBottom = scrollBar->value() >= scrollBar->maximum();

    QTextDocument *document = ui->logBrowser->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    if (!document->isEmpty())
        cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    cursor.insertText(line, QTextCharFormat());
    cursor.endEditBlock();

    if (atBottom)
        scrollBar->setValue(scrollBar->maximum());
}

void LoggerView::onLogAdded(const LogItem &item)
{
    if (m_currentContext.isNull() || (m_observer && m_observer->inContext(m_currentContext, item)))
        addLog(item);
}

void LoggerView::onContextStarted(const QString &name)
{
    ui->cmbContexts->addItem(name);
}

void LoggerView::onContextChanged(int index)
{
    m_currentContext = index <= 0 ? QString() : ui->cmbContexts->itemText(index);
    setLoggerText(m_currentContext);
}

void LoggerView::onFilterPressed()
{
    const QString text = ui->txtFilter->text().trimmed();
    if (text.isEmpty() ? m_filterText.isEmpty() : text == m_filterText)
        return;
    if (!m_filterText.isEmpty())
        m_highlighter->removeSearch(m_filterText);
    m_filterText = text;
    if (!m_filterText.isEmpty())
        m_highlighter->addSearch(m_filterText, markFormat());
    m_highlighter->rehighlight();
}

void LoggerView::onClearPressed()
{
    ui->logBrowser->setPlainText(QString());
}

void LoggerView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
}
