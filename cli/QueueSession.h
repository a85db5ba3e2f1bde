#pragma once

#include "catalogue/CatalogueLock.h"
#include "catalogue/CatalogueTable.h"
#include "cli/ConsoleFolderPrompt.h"
#include "cli/ConsoleQueueUi.h"
#include "cli/ConsoleText.h"
#include "download/DownloadQueue.h"
#include "download/TSingleDownload.h"
#include "settings/Settings.h"

#include <memory>

class QObject;

// The download list of qvtinfo.cds in the work folder for one command, as the window builds
// it at its start: the live settings, the catalogue, the engine and the list refilled from the
// catalogue.
class QueueSession final {
public:
    enum class Access { Read, Write };
    struct Options {
        Access access = Access::Read;
        // Receives the engine's notifications; none when nothing is downloaded (then no proxy
        // password is looked for).
        QObject* engineReceiver = nullptr;
        // Unfinished books may leave the list.
        bool force = false;
        // Where the proxy password is read from when it is not in the credential store.
        QString proxyPasswordFile;
        // Trusted besides the system's certificate authorities; the settings' when empty.
        QString caFile;
    };

    // Write: takes the catalogue's lock first. Throws qvt::Error when another program writes
    // the catalogue, or it or the settings cannot be read.
    explicit QueueSession(const Options& options);
    QueueSession(const QueueSession&) = delete;
    QueueSession& operator=(const QueueSession&) = delete;

    DownloadQueue& queue() { return queue_; }
    TSingleDownload& engine() { return engine_; }
    const Settings& settings() const { return settings_; }

    // As the window at its end: a running book stops as unfinished, every state goes into the
    // catalogue, and the catalogue into its file. Throws qvt::Error when it cannot be written.
    void save();

private:
    CatalogueTable table_;
    std::unique_ptr<CatalogueLock> lock_;
    Settings settings_;
    ConsoleText text_;
    ConsoleFolderPrompt prompt_;
    TSingleDownload engine_;
    ConsoleQueueUi ui_;
    DownloadQueue queue_;
};
