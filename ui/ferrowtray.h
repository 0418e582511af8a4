#pragma once

#include "ui/ferrowtrayactivityitem.h"
#include "ui/ferrowtraydeviceitem.h"

#include <QIcon>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSystemTrayIcon>

class FerrowSettings;
class FerrowTrayModel;
class QAction;
class QMenu;
class QTimer;

// The program's icon in the desktop's status area and its menu. The icon is grey with no device,
// blue with one, and turns its arrows while any activity runs; the menu lists the devices and
// leads to the model's commands. With no status area on the desktop the icon is simply absent
// until one starts.
class FerrowTray : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QRect trayGeometry READ trayGeometry)

public:
    static constexpr int AnimationIntervalMs = 100;
    static constexpr int BalloonMs = 5000;

    // The Diagnostics submenu follows the settings' diagnostic mode (the running program's
    // settings when none are given).
    FerrowTray(FerrowTrayModel *model, QObject *parent = nullptr, FerrowSettings *settings = nullptr);
    ~FerrowTray() override;

    QRect trayGeometry() const;

    // What the icon shows now, and the images it chooses from.
    QIcon currentIcon() const;
    QIcon inactiveIcon() const { return m_inactiveIcon; }
    QIcon activeIcon() const { return m_activeIcon; }
    QList<QIcon> animationFrames() const { return m_frames; }
    bool isAnimating() const;

    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }
    QMenu *menu() const { return m_menu; }
    QMenu *devicesMenu() const { return m_devicesMenu; }
    QMenu *diagnosticsMenu() const { return m_diagnosticsMenu; }

public slots:
    void showInformation(const QString &title, const QString &message);
    void showWarning(const QString &title, const QString &message);
    void show();
    void hide();

signals:
    // A balloon about to be shown (icon: a QSystemTrayIcon::MessageIcon); emitted before the
    // status area is asked to show it, which it may not be able to do.
    void balloonShown(const QString &title, const QString &message, int icon);

private slots:
    void animationTimerTimeOut();
    void devicesChanged(const QList<FerrowTrayDeviceItem> &devices);
    void activitesChanged(const QList<FerrowTrayActivityItem> &activities);
    void diagnosticModeChanged(bool on);
    void iconActivated(QSystemTrayIcon::ActivationReason reason);

private:
    void setupIcons();
    void setupAnimations();
    void setupTray();
    void manageIconState();
    void showBalloon(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon);
    // Loads what the first balloon would otherwise load while the user waits for it: the
    // style's message icons from the icon theme, the fonts (fontconfig) and a tool-tip window of
    // the balloon's kind, by painting a look-alike that is never shown.
    void warmBalloon();
    void retranslate();
    bool eventFilter(QObject *watched, QEvent *event) override;

    FerrowTrayModel *m_model;
    FerrowSettings *m_settings;
    bool m_hasDevices = false;
    bool m_hasActivity = false;
    bool m_balloonWarmupScheduled = false;
    // A balloon was shown or warmed: what it needs is loaded.
    bool m_balloonLoaded = false;
    QIcon m_inactiveIcon;
    QIcon m_activeIcon;
    QList<QIcon> m_frames;
    int m_animationIndex = 0;
    QTimer *m_animationTimer = nullptr;
    QSystemTrayIcon *m_trayIcon = nullptr;
    QMenu *m_menu = nullptr;
    QMenu *m_diagnosticsMenu = nullptr;
    QMenu *m_devicesMenu = nullptr;
    QAction *m_optionsAction = nullptr;
    QAction *m_dataFolderAction = nullptr;
    QAction *m_logAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_exitAction = nullptr;
};
