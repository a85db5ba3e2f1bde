#pragma once

#include "platform/DesktopShell.h"

#include <QIcon>

#include <memory>

class QSystemTrayIcon;

namespace platform {

// The desktop as the system offers it. Notices go to the desktop's notification service
// (org.freedesktop.Notifications) where one answers, else to a tray icon's balloon where a tray
// exists, else nowhere. The task bar shows progress where the desktop reads the launcher
// entry API (com.canonical.Unity.LauncherEntry: Unity, KDE Plasma, Dash to Dock); elsewhere it
// shows nothing.
class SystemDesktopShell final : public DesktopShell {
public:
    // Notices name the program as appName; icon is the tray icon's picture, when a tray is used.
    SystemDesktopShell(QString appName, QIcon icon);
    ~SystemDesktopShell() override;
    SystemDesktopShell(const SystemDesktopShell&) = delete;
    SystemDesktopShell& operator=(const SystemDesktopShell&) = delete;

    void openFolder(const QString& folder) override;
    void notify(const QString& title, const QString& text) override;
    void showProgress(std::optional<double> fraction) override;

private:
    bool notifyThroughService(const QString& title, const QString& text);

    QString appName_;
    QIcon icon_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::optional<double> shownProgress_;
};

} // namespace platform
