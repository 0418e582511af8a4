#pragma once

#include <QObject>
#include <QPointer>
#include <QUrl>

class FerrowSettings;

// Carries out what a second instance forwarded to the running one: a "wexl" URL or a document
// to open, or a settings override for the run (staged, never committed here). The channel is
// open to any process of the user, so only the program's own URL scheme is let through: a web
// or file URL is logged and dropped rather than handed to the desktop.
class InstanceMessageHandler : public QObject
{
    Q_OBJECT
public:
    explicit InstanceMessageHandler(FerrowSettings *settings, QObject *parent = nullptr);

public slots:
    void handleMessage(const QString &message);

signals:
    void urlReceived(const QUrl &url);
    void fileReceived(const QString &path);

private:
    QPointer<FerrowSettings> m_settings;
};
