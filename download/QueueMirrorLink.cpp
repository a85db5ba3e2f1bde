#include "download/QueueMirrorLink.h"

#include "catalogue/CatalogueBrowser.h"
#include "catalogue/CatalogueMirror.h"
#include "download/DownloadQueue.h"
#include "settings/Settings.h"

QueueMirrorLink::QueueMirrorLink(DownloadQueue& queue, CatalogueBrowser& browser,
                                 CatalogueMirror& mirror, DisplayText displayName, QObject* parent)
    : QObject(parent)
    , queue_(queue)
    , mirror_(mirror) {
    mirror.setDisplayName(std::move(displayName));
    const MirrorRefresh::ListedState listedState = [this](qint32 id, QByteArrayView bookFlag) {
        const int row = queue_.rowOfBook(id);
        return row >= 0 ? std::optional<QByteArray>(queue_.entry(row).state)
                        : MirrorRefresh::storedState(bookFlag);
    };
    mirror.setListedState(listedState);
    browser.refresher().setListedState(listedState);
    browser.refresher().setBookReplaced(
        [this](qint32 oldId, qint32 newId) { queue_.bookRecordReplaced(oldId, newId); });
    connect(&mirror, &CatalogueMirror::bookReplaced, &queue, &DownloadQueue::bookRecordReplaced);
    // Written on a worker thread; what the save takes from the table is taken in a turn of
    // the event loop of its own, not in the one that stored a big category, and after the
    // timers that came due meanwhile, which a posted call would go before.
    saveSoon_.setSingleShot(true);
    saveSoon_.setInterval(0);
    connect(&saveSoon_, &QTimer::timeout, &queue_, &DownloadQueue::saveCatalogueInBackground);
    connect(&mirror, &CatalogueMirror::progressChanged, this, [this] {
        if (sinceSave_.isValid() && sinceSave_.elapsed() < MirrorSaveMs)
            return;
        saveSoon_.start();
        sinceSave_.start();
    });
}

std::optional<QString> QueueMirrorLink::startMirror(const Settings& settings,
                                                    std::optional<qint32> from, bool refresh) {
    if (mirror_.running())
        return std::nullopt;
    for (const QString& key :
         {settingkey::MirrorPause, settingkey::MirrorMaxDepth, settingkey::MirrorMaxCategories})
        if (const QString refusal = settings.Refused.value(key); !refusal.isEmpty())
            return refusal;
    CatalogueMirror::Options options;
    options.pause = settings.MirrorPause;
    options.maxDepth = settings.MirrorMaxDepth;
    options.maxCategories = settings.MirrorMaxCategories;
    // The list's saves keep the file up to date: a save of the mirror's own would write the
    // table's stale download states over the list's.
    options.saveInterval = std::chrono::milliseconds(0);
    mirror_.setOptions(options);
    mirror_.start(from, refresh);
    return std::nullopt;
}
