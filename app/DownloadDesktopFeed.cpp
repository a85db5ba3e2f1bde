/*
 * Passes two queue events to the desktop shell. On the queue's bookEnded, it sends a notice for a
 * completed book while windowActive_ reports false. On the model's refreshed, it sends the current
 * row's percent as a fraction from 0 to 1, or none when no row runs.
 */
#include "app/DownloadDesktopFeed.h"

#include "app/DownloadListModel.h"
#include "download/DownloadQueue.h"
#include "download/QueueProgress.h"
#include "platform/DesktopShell.h"
#include "texts/Rc.h"

#include <QDir>

DownloadDesktopFeed::DownloadDesktopFeed(const DownloadQueue& queue, const DownloadListModel& model,
                                         platform::DesktopShell& desktop,
                                         std::function<bool()> windowActive, QObject* parent)
    : QObject(parent)
    , queue_(queue)
    , desktop_(&desktop)
    , windowActive_(std::move(windowActive)) {
    connect(&queue, &DownloadQueue::bookEnded, this, &DownloadDesktopFeed::bookEnded);
    connect(&model, &DownloadListModel::refreshed, this, &DownloadDesktopFeed::showProgress);
}

void DownloadDesktopFeed::setWindowActive(std::function<bool()> windowActive) {
    windowActive_ = std::move(windowActive);
}

void DownloadDesktopFeed::bookEnded(int row) {
    // Ignores a row outside the queue, which would be out of range for entry().
    if (row < 0 || row >= queue_.count())
        return;
    const QueueEntry& entry = queue_.entry(row);
    if (entry.state != Rc::StateCompleted() || windowActive_())
        return;
    // The all-done box waits for the user at the window; the notice says it where they are.
    const QString text = queue_.anyWaiting() ? QDir::toNativeSeparators(entry.folder)
                                             : Rc::ui(Rc::DownloadAllCompleted());
    desktop_->notify(
        Rc::ui(Rc::BookLeft() + entry.caption + Rc::BookRight() + Rc::DownloadCompleted()), text);
}

void DownloadDesktopFeed::showProgress() {
    const int row = queue_.currentRow();
    const std::optional<int> percent =
        row >= 0 ? queueprogress::percentDone(queue_.entry(row)) : std::nullopt;
    // A percent of 42 is sent as 0.42; no running book, or an unknown percent, clears the
    // progress.
    desktop_->showProgress(percent ? std::optional<double>(*percent / 100.0) : std::nullopt);
}
