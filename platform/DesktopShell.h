#pragma once

#include <QString>

#include <optional>

namespace platform {

// What the window asks of the desktop around it. The program uses the system's (see
// SystemDesktopShell); tests put one in its place that records what was asked.
class DesktopShell {
public:
    virtual ~DesktopShell() = default;

    // Shows a folder in the desktop's file manager.
    virtual void openFolder(const QString& folder) = 0;
    // A notice for a user who is looking at another window; title and text are plain text.
    virtual void notify(const QString& title, const QString& text) = 0;
    // The share done, 0 to 1, on the program's task bar entry; none takes the bar away.
    virtual void showProgress(std::optional<double> fraction) = 0;

protected:
    DesktopShell() = default;
    DesktopShell(const DesktopShell&) = default;
    DesktopShell& operator=(const DesktopShell&) = default;
};

} // namespace platform
