#pragma once

#include "cli/ProgressMeter.h"
#include "download/TSingleDownload.h"

#include <QElapsedTimer>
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
    int run(const QString& address, const QString& title);

protected:
    bool event(QEvent* event) override;

private:
    void onState(quintptr state);
    void onWait(quintptr seconds);
    void onTick();
    void showProgress(bool force);
    void finish(int status, const QString& report);
    quint32 bookPages() const;
    QString bookFolder() const;

    ConsoleFolderPrompt& prompt_;
    TSingleDownload engine_;
    ProgressMeter meter_;
    QElapsedTimer clock_;
    QTimer ticker_;
    QEventLoop loop_;
    bool terminal_;
    bool finished_ = false;
    bool stoppedWhileStarting_ = false;
    int status_ = 0;
    qint64 lastShownMs_ = -1;
    QString lastShown_;
};
