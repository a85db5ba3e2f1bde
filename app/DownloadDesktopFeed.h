#pragma once

#include <QObject>

#include <functional>

class DownloadListModel;
class DownloadQueue;

namespace platform {
class DesktopShell;
}

// Tells the desktop how the download list goes: a notice when a book completes while the user
// looks at another window (saying so when nothing is left to download), and the running book's
// share done on the task bar entry, as often as the list is redrawn.
class DownloadDesktopFeed final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadDesktopFeed)

public:
    // queue, model and desktop are borrowed and must outlive the feed; windowActive says
    // whether the user looks at the program's window.
    DownloadDesktopFeed(const DownloadQueue& queue, const DownloadListModel& model,
                        platform::DesktopShell& desktop, std::function<bool()> windowActive,
                        QObject* parent = nullptr);

    void setDesktop(platform::DesktopShell& desktop) { desktop_ = &desktop; }
    void setWindowActive(std::function<bool()> windowActive);

private:
    void bookEnded(int row);
    void showProgress();

    const DownloadQueue& queue_;
    platform::DesktopShell* desktop_;
    std::function<bool()> windowActive_;
};
