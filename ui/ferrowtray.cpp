#include "ui/ferrowtray.h"

#include "core/ferrowsettings.h"
#include "ui/ferrowtraymodel.h"
#include "ui/uiresources.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QtDebug>

#include <cstdio>

namespace {

QtMessageHandler s_showingForward = nullptr;

// Qt's X11 tray icon follows the tray host through a signal that only the xcb platform has; shown
// on another platform (offscreen) it connects to that signal anyway and warns that there is none.
// The warning says nothing about this program, so it is dropped; everything else goes on.
void dropMissingTraySignalWarning(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && text.contains(QLatin1String("::systemTrayWindowChanged(QScreen*)")))
        return;
    if (s_showingForward)
        s_showingForward(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

} // namespace

FerrowTray::FerrowTray(FerrowTrayModel *model, QObject *parent, FerrowSettings *settings)
    : QObject(parent), m_model(model), m_settings(settings ? settings : FerrowSettings::Instance())
{
    setupIcons();
    setupAnimations();
    setupTray();
    connect(m_model, &FerrowTrayModel::activitiesChanged, this, &FerrowTray::activitesChanged);
    connect(m_model, &FerrowTrayModel::devicesChanged, this, &FerrowTray::devicesChanged);
    if (m_settings)
        connect(m_settings, &FerrowSettings::inDiagnosticModeChanged, this, &FerrowTray::diagnosticModeChanged);
    // The menu's texts follow a language installed while the program runs; the menu, a window
    // of its own, is told of the change.
    m_menu->installEventFilter(this);
}

FerrowTray::~FerrowTray()
{
    // Deleted at once: the tray goes with the application, after its event loop has ended, when
    // a later deletion would never come. The menu owns its two submenus.
    delete m_trayIcon;
    delete m_menu;
}

void FerrowTray::setupIcons()
{
    UiResources::ensureLoaded();
    m_inactiveIcon = QIcon(QStringLiteral(":/Images/VelotideExpress_Inactive.png"));
    m_activeIcon = QIcon(QStringLiteral(":/Images/VelotideExpress_Active.png"));
    for (int frame = 1; frame <= 4; ++frame)
        m_frames.append(QIcon(QStringLiteral(":/Images/VelotideExpress_Active_%1.png").arg(frame)));
}

void FerrowTray::setupAnimations()
{
    m_animationTimer = new QTimer(this);
    m_animationIndex = 0;
    m_animationTimer->setInterval(AnimationIntervalMs);
    connect(m_animationTimer, &QTimer::timeout, this, &FerrowTray::animationTimerTimeOut);
}

void FerrowTray::setupTray()
{
    m_menu = new QMenu();
    m_trayIcon = new QSystemTrayIcon();
    m_trayIcon->setIcon(m_inactiveIcon);
    m_trayIcon->setContextMenu(m_menu);
    m_trayIcon->setVisible(false);

    // The device list's title is a count, the same in every language.
    m_devicesMenu = m_menu->addMenu(QStringLiteral("Tavrins"));
    m_menu->addSeparator();
    m_optionsAction = m_menu->addAction(QString());
    m_dataFolderAction = m_menu->addAction(QString());
    m_diagnosticsMenu = m_menu->addMenu(QString());
    m_logAction = m_diagnosticsMenu->addAction(QString());
    m_menu->addSeparator();
    m_aboutAction = m_menu->addAction(QString());
    m_exitAction = m_menu->addAction(QString());
    retranslate();

    devicesChanged(m_model->devices());
    activitesChanged(m_model->activities());
    diagnosticModeChanged(m_settings && m_settings->inDiagnosticMode());

    connect(m_optionsAction, &QAction::triggered, m_model, &FerrowTrayModel::openOptions);
    connect(m_dataFolderAction, &QAction::triggered, m_model, &FerrowTrayModel::openDataFolder);
    connect(m_logAction, &QAction::triggered, m_model, &FerrowTrayModel::openLoggingDialog);
    connect(m_aboutAction, &QAction::triggered, m_model, &FerrowTrayModel::openAbout);
    connect(m_exitAction, &QAction::triggered, m_model, &FerrowTrayModel::exit);
    // Hosts that embed the icon (XEmbed) open the context menu only on a right click; a left
    // click opens it too, as people expect of a status-area icon.
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, &FerrowTray::iconActivated);
}

void FerrowTray::retranslate()
{
    m_optionsAction->setText(tr("&Options"));
    m_dataFolderAction->setText(tr("&Open Data Folder"));
    m_diagnosticsMenu->setTitle(tr("&Diagnostics"));
    m_logAction->setText(tr("Show &Log Output"));
    m_aboutAction->setText(tr("&About"));
    m_exitAction->setText(tr("&Exit"));
}

bool FerrowTray::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_menu && event->type() == QEvent::LanguageChange)
        retranslate();
    return QObject::eventFilter(watched, event);
}

void FerrowTray::iconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger && !m_menu->isVisible())
        m_menu->popup(QCursor::pos());
}

QRect FerrowTray::trayGeometry() const
{
    return m_trayIcon->geometry();
}

QIcon FerrowTray::currentIcon() const
{
    return m_trayIcon->icon();
}

bool FerrowTray::isAnimating() const
{
    return m_animationTimer->isActive();
}

void FerrowTray::show()
{
    s_showingForward = qInstallMessageHandler(dropMissingTraySignalWarning);
    m_trayIcon->show();
    qInstallMessageHandler(s_showingForward);
    s_showingForward = nullptr;
    // At idle after start-up, not in it: a device found by the first scan is announced first.
    if (!m_balloonWarmupScheduled) {
        m_balloonWarmupScheduled = true;
        QTimer::singleShot(0, this, &FerrowTray::warmBalloon);
    }
}

void FerrowTray::warmBalloon()
{
    // After a real balloon there is nothing left to load, and warming now would hold the GUI
    // thread while that balloon waits to be painted.
    if (m_balloonLoaded)
        return;
    m_balloonLoaded = true;
    // Measured: without this, the first balloon spent 65-577 ms on the GUI thread (about 940
    // system calls) loading the icon theme and fontconfig, and every device message queued
    // behind it waited as long.
    QWidget lookalike(nullptr, Qt::ToolTip);
    auto *layout = new QGridLayout(&lookalike);
    auto *icon = new QLabel(&lookalike);
    QStyle *style = lookalike.style();
    icon->setPixmap(style->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(QSize(18, 18)));
    style->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(QSize(18, 18));
    auto *title = new QLabel(QStringLiteral("Velotide Express"), &lookalike);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto *close = new QPushButton(&lookalike);
    close->setIcon(style->standardIcon(QStyle::SP_TitleBarCloseButton));
    close->setIconSize(QSize(15, 15));
    // Both weights of the balloon's font, with the glyphs of a message.
    auto *text = new QLabel(QStringLiteral("Your Tavrin is connected and ready to sync."), &lookalike);
    layout->addWidget(icon, 0, 0);
    layout->addWidget(title, 0, 1);
    layout->addWidget(close, 0, 2);
    layout->addWidget(text, 1, 0, 1, 3);
    lookalike.winId(); // the native window, never mapped
    lookalike.grab();
}

void FerrowTray::hide()
{
    m_trayIcon->hide();
}

void FerrowTray::showInformation(const QString &title, const QString &message)
{
    showBalloon(title, message, QSystemTrayIcon::Information);
}

void FerrowTray::showWarning(const QString &title, const QString &message)
{
    showBalloon(title, message, QSystemTrayIcon::Warning);
}

void FerrowTray::showBalloon(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon)
{
    qDebug() << "FerrowTray: balloon:" << title << message;
    m_balloonLoaded = true;
    emit balloonShown(title, message, icon);
    m_trayIcon->showMessage(title, message, icon, BalloonMs);
}

void FerrowTray::devicesChanged(const QList<FerrowTrayDeviceItem> &devices)
{
    m_hasDevices = !devices.isEmpty();
    manageIconState();
    m_devicesMenu->clear();
    m_devicesMenu->setTitle(QStringLiteral("Tavrins (%1)").arg(devices.size()));
    for (const FerrowTrayDeviceItem &item : devices)
        m_devicesMenu->addAction(item.id);
}

void FerrowTray::activitesChanged(const QList<FerrowTrayActivityItem> &activities)
{
    m_hasActivity = !activities.isEmpty();
    manageIconState();
}

void FerrowTray::manageIconState()
{
    if (m_hasActivity) {
        // A second activity leaves a running animation undisturbed.
        if (!m_animationTimer->isActive()) {
            m_trayIcon->setIcon(m_activeIcon);
            m_animationTimer->start();
        }
        return;
    }
    m_animationTimer->stop();
    m_trayIcon->setIcon(m_hasDevices ? m_activeIcon : m_inactiveIcon);
}

void FerrowTray::animationTimerTimeOut()
{
    m_trayIcon->setIcon(m_frames.at(m_animationIndex));
    if (++m_animationIndex >= m_frames.size())
        m_animationIndex = 0;
}

void FerrowTray::diagnosticModeChanged(bool on)
{
    m_diagnosticsMenu->menuAction()->setVisible(on);
}
