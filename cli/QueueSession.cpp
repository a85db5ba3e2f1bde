/*
 * Builds one command's download list in member order: catalogue, lock, settings, prompt, engine,
 * UI and queue. It then opens the catalogue, refills the queue and waits for page counts. save
 * stops the queue and writes the states and the catalogue back.
 */
#include "cli/QueueSession.h"

#include "cli/ConsoleSettings.h"
#include "cli/ConsoleStreams.h"
#include "cli/WorkFiles.h"

namespace {

std::unique_ptr<CatalogueLock> lockFor(QueueSession::Access access, const QString& catalogue) {
    if (access == QueueSession::Access::Read)
        return nullptr;
    auto lock = std::make_unique<CatalogueLock>(catalogue);
    lock->lockForWriting();
    return lock;
}

Settings settingsFor(const QueueSession::Options& options) {
    // Without a receiver nothing is downloaded, so the offline settings serve and no destination
    // folder is required.
    if (!options.engineReceiver)
        return loadOfflineConsoleSettings();
    Settings settings = loadConsoleSettings(options.proxyPasswordFile, options.caFile);
    requireDestinationFolder(settings);
    return settings;
}

} // namespace

QueueSession::QueueSession(const Options& options)
    : table_(workfiles::catalogueFile())
    , lock_(lockFor(options.access, table_.FileName()))
    , settings_(settingsFor(options))
    , prompt_(settings_.DestDIR)
    , engine_(settings_, options.engineReceiver, &prompt_)
    , ui_(options.force)
    , queue_(
          table_, engine_, settings_,
          [this](const QByteArray& catalogueText) { return text_.displayBytes(catalogueText); },
          &ui_) {
    // Reading needs the listed books alone.
    if (options.access == Access::Read)
        table_.OpenPart(CatalogueTable::ListedPart());
    else
        table_.Open();
    QObject::connect(&queue_, &DownloadQueue::saveFailed, &queue_, [](const QString& message) {
        console::printError(QStringLiteral("error: %1").arg(message));
    });
    queue_.refill();
    queue_.waitForPageCounts();
}

void QueueSession::save() {
    // shutdown comes first, so a running book is stopped as unfinished before the states are
    // saved.
    queue_.shutdown();
    queue_.saveEntryStates();
    table_.Close();
}
