#pragma once

#include "catalogue/CatalogueLock.h"
#include "catalogue/CatalogueMirror.h"
#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "cli/ConsoleText.h"
#include "cli/LimitNotice.h"
#include "cli/LimitOptions.h"
#include "cli/SyncProgress.h"
#include "settings/Settings.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

// Mirrors the catalogue of qvtinfo.cds in the work folder from the terminal: the walk of the
// window's "更新整个书目", with its progress on standard output, its news on standard error, and
// Ctrl+C to stop it.
class ConsoleSync final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConsoleSync)

public:
    struct Options {
        std::optional<qint32> from; // the whole catalogue when empty
        bool refresh = false;
        std::optional<std::chrono::milliseconds> pause; // the settings' when empty
        int retries = 4;
        QString proxyPasswordFile;
        QString caFile; // the settings' when empty
        LimitOverrides limits;
    };

    // Takes the catalogue's lock and opens it. Throws qvt::Error when another program writes
    // it, or it or the settings cannot be read.
    explicit ConsoleSync(const Options& options);

    // Runs the walk to its end and returns the exit status. What was fetched is saved as it
    // arrives and at the end, however the walk ends.
    int run();

private:
    void onRetry(qint32 categoryId, int failures, qint64 waitMs);
    void onFinished(CatalogueMirror::Outcome outcome, const QString& message);
    void onTick();
    void report(const QString& text);

    Options options_;
    Settings settings_;
    CatalogueTable table_;
    CatalogueLock lock_;
    ConsoleText text_;
    CatalogueProtocol protocol_;
    CatalogueMirror mirror_;
    SyncProgress progress_;
    LimitNotice limitNotice_;
    QTimer ticker_;
    QEventLoop loop_;
    int status_ = 0;
};
