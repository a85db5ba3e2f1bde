#pragma once

#include "cli/LimitNotice.h"
#include "cli/ProgressDisplay.h"
#include "download/TSingleDownload.h"

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QTimer>

class ConsoleFolderPrompt;
struct Settings;

// Downloads one book with the engine and reports on the console: a progress bar on a terminal,
// one plain line a second otherwise, and the outcome on standard error. Receives the engine's
// notifications as the window's download queue does.
class ConsoleDownload final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConsoleDownload)

public:
    // settings and prompt are borrowed for the life of this object.
    ConsoleDownload(const Settings& settings, ConsoleFolderPrompt& prompt,
                    QObject* parent = nullptr);
    ~ConsoleDownload() override;

    // Runs until the book is complete, fails or Ctrl+C stops it; returns the exit status.
    int run(const QString& address, const QString& title, const QString& author = {});

protected:
    bool event(QEvent* event) override;

private:
    void onState(quintptr state);
    void onTick();
    void finish(int status, const QString& report);
    QString bookFolder() const;

    ConsoleFolderPrompt& prompt_;
    TSingleDownload engine_;
    ProgressDisplay progress_;
    LimitNotice limitNotice_;
    QTimer ticker_;
    QEventLoop loop_;
    bool finished_ = false;
    bool stoppedWhileStarting_ = false;
    int status_ = 0;
};
