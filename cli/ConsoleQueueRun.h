#pragma once

#include "cli/LimitNotice.h"
#include "cli/LimitOptions.h"
#include "cli/ProgressDisplay.h"
#include "cli/QueueSession.h"

#include <QEventLoop>
#include <QObject>
#include <QStringList>
#include <QTimer>

// Works the download list as "开始下载" does in the window: one book after another, each with
// its progress and a line when it ends. Unlike the window, a failed book does not stop the run:
// every waiting book is tried once, and the failed ones are listed at the end. Ctrl+C stops the
// book as "停止下载" does.
class ConsoleQueueRun final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConsoleQueueRun)

public:
    // Throws qvt::Error as QueueSession does.
    explicit ConsoleQueueRun(const QString& proxyPasswordFile = QString(),
                             const QString& caFile = QString(), const LimitOverrides& limits = {});
    ~ConsoleQueueRun() override;

    // Runs until every waiting book has been tried, or Ctrl+C; saves the list and returns the
    // exit status. Throws qvt::Error when the list cannot be saved.
    int run();

protected:
    bool event(QEvent* event) override;

private:
    void onStarted(int row);
    void onEnded(int row);
    void onChanged(int row);
    void onAllCompleted();
    void onAllTried();
    void onTick();
    void tellLimits();
    void report(int row, const QByteArray& text);
    void finish(int status);

    QueueSession session_;
    ProgressDisplay progress_;
    LimitNotice limitNotice_;
    QTimer ticker_;
    QEventLoop loop_;
    QStringList failures_; // a line per book that failed in this run, with its reason
    bool finished_ = false;
    int status_ = 0;
};
