#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>

class DownloadQueue;
class QThread;
struct BookVerdict;

// Checks of the folders of listed books, each on a thread of its own, so the caller's thread
// only learns of their progress and their end. A damaged book's damaged pages are set aside at
// once and the book becomes unfinished, so that "开始下载" fetches exactly those again. A
// download of a book being checked goes first: its check stops before the engine takes the
// folder.
class BookChecks final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BookChecks)

public:
    // The queue is borrowed and outlives the checks.
    explicit BookChecks(DownloadQueue& queue, QObject* parent = nullptr);
    // Stops every check and waits for it.
    ~BookChecks() override;

    // A completed or unfinished book with a folder, not being downloaded nor checked.
    bool canCheck(int row) const;
    // False when the book cannot be checked now.
    bool start(int row);
    bool running() const { return !checks_.empty(); }

    // The line a check ends with, for the user.
    static QString summary(const QString& title, const BookVerdict& verdict);

signals:
    // A check has ended; message says how, as summary() or why it could not run.
    void ended(qint32 id, const QString& message);

private:
    // Written by the check's thread, read once it has ended.
    struct Outcome;
    struct Check {
        QThread* thread = nullptr;
        std::shared_ptr<std::atomic<bool>> stop;
        std::shared_ptr<Outcome> outcome;
        QString title;
        quint64 serial = 0; // tells a later check of the same book from this one
    };
    void progress(qint32 id, int percent);
    void finish(qint32 id, quint64 serial);
    void end(std::map<qint32, Check>::iterator check, bool forDownload);
    void yieldTo(const QString& address);

    DownloadQueue& queue_;
    std::map<qint32, Check> checks_;
    quint64 serials_ = 0;
};
