#pragma once

#include "download/BookManifest.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TSingleDownloadJob;

// Drives a share of the engine's connection slots on a thread of its own: each slot fetches the
// job's pages one after another into ".tmp" files, and a page takes its name only when the
// server's answer is the page, whole. What a failed request calls for (a retry, a wait, the
// end of the job) the engine decides on its own thread; the worker tells it through Reports,
// called on the worker's thread, and carries out its answer (sendAgain, drop).
//
// Every member is called on the worker's thread.
class TSingleDownloadWorker final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TSingleDownloadWorker)

public:
    // A request of a slot that did not bring its page; the slot keeps the page until sendAgain
    // or drop.
    struct FailedRequest {
        std::size_t slot = 0;
        int status = 0; // 0: no answer
        QByteArray retryAfter;
        QString page;           // its name, "T00031_00.QVT"
        QString why;            // what became of the request
        bool pageFault = false; // the server answered, but not with the page
        bool canRetry = true;   // false when the slot has no file left to write into
    };
    struct Reports {
        std::function<void(FailedRequest)> requestFailed;
        // A page was stored while the engine waited for a failing server.
        std::function<void()> hostAnswers;
        // The slot has its next page ready but did not send it: the server asked for a pause.
        // It waits for sendAgain.
        std::function<void(std::size_t slot)> held;
        // A failure with no caller to pass it to (a page that could not be started).
        std::function<void(QString message)> failure;
    };

    explicit TSingleDownloadWorker(QObject* parent = nullptr);
    ~TSingleDownloadWorker() override;

    // Makes the slots firstSlot .. firstSlot + count - 1 and starts a page on each.
    void start(std::shared_ptr<TSingleDownloadJob> job, std::size_t firstSlot, std::size_t count,
               Reports reports);
    // Asks again for the page that the slot's last request failed to bring, into an emptied file.
    void sendAgain(std::size_t slot);
    // Gives up the slot's page: nothing of it stays in the folder; posts dlError with why.
    void drop(std::size_t slot, const QString& why);
    // Aborts and releases every slot, closing its file; no report and no write follows.
    void stop();

private:
    struct Slot;

    Slot* slotAt(std::size_t slot);
    // page -1: the slot stays idle. Unless send, the request waits for sendAgain.
    void startPage(Slot& slot, qsizetype page, bool send = true);
    void requestDone(Slot& slot, quint16 error);
    void store(Slot& slot);
    // Records the page the slot has received whole and committed to its file.
    void record(const Slot& slot);
    // Gives the received file its page's name and counts the page, of `bytes`.
    void rename(const QString& received, qsizetype page, qint64 bytes);
    QString whyNotStored(const Slot& slot, quint16 error, const QString& refusal) const;
    // Nothing of the page stays under its name; posts dlError with why.
    void failPage(qsizetype page, const QString& why);
    void guarded(const std::function<void()>& work);

    std::shared_ptr<TSingleDownloadJob> job_;
    Reports reports_;
    std::size_t firstSlot_ = 0;
    std::vector<std::unique_ptr<Slot>> slots_;
};
