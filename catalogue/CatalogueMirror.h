#pragma once

#include "catalogue/CatalogueBrowser.h"
#include "catalogue/MirrorProgress.h"
#include "catalogue/MirrorRefresh.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

class CatalogueProtocol;
class CatalogueTable;

// Brings the whole catalogue, or everything below one category, into the table: a depth-first
// walk that opens each category as a double-click does, fetching only the categories whose
// children the table lacks (with refresh: every category). One request at a time, a pause
// between two requests, and waits after a failure: the server's Retry-After on 429 and 503,
// otherwise a growing backoff. A category whose request fails triesPerCategory times in a row
// ends the walk; what was fetched stays, and the next walk goes on from there.
//
// Every walk ends: a category is known by the server's cat_id, so one met again
// (a server that lists a category below itself) is not walked twice; a category deeper than
// maxDepth, or more than maxCategories categories met, ends the walk as failed, keeping what
// arrived.
//
// Runs on the event loop of its thread; requests wait in the protocol's nested loop, so stop()
// may come at any moment and ends a running request at once.
class CatalogueMirror final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CatalogueMirror)

public:
    enum class Outcome { Completed, Stopped, Failed };
    Q_ENUM(Outcome)

    struct Options {
        std::chrono::milliseconds pause{500};
        int triesPerCategory = 5;
        // Saves the table when this long has passed since the last save, and when the walk
        // ends; 0: the owner saves (the window does, on every change).
        std::chrono::milliseconds saveInterval{0};
        // Multiplies every pause and wait; tests make the clock run fast.
        double timeScale = 1.0;
        // Levels below the start (the root categories, or `from`, are level 1).
        int maxDepth = 64;
        // Categories one walk may meet.
        qint64 maxCategories = 200000;
    };

    // The caller keeps table and protocol alive as long as the mirror.
    CatalogueMirror(CatalogueTable& table, CatalogueProtocol& protocol, QObject* parent = nullptr);
    ~CatalogueMirror() override;

    void setOptions(const Options& options) { options_ = options; }
    const Options& options() const { return options_; }
    // The name a category is shown under, which its fetched children keep as ParentName;
    // unchanged by default.
    void setDisplayName(std::function<QByteArray(const QByteArray&)> displayName);
    // Which books a refresh must keep, and in which state; see MirrorRefresh.
    void setListedState(MirrorRefresh::ListedState listedState);

    // Starts a walk below category `from`, or from the root categories (fetched first when
    // the table has none). Does nothing while a walk runs. Every outcome arrives through
    // finished(), never from inside start(); a `from` that is no category fails the walk.
    void start(std::optional<qint32> from, bool refresh);
    // Ends the walk: a running request is aborted, a pause or wait cut short. finished()
    // follows with Stopped, at once or when the aborted request has returned.
    void stop();
    bool running() const { return running_; }
    MirrorProgress progress() const { return progress_; }

signals:
    void progressChanged(const MirrorProgress& progress);
    // The children of a category were fetched and are in the table; 0: the root categories.
    void childrenFetched(qint32 categoryId);
    // A book in the download list was fetched again: its state moved to newId, oldId is gone.
    void bookReplaced(qint32 oldId, qint32 newId);
    // A failed request is tried again after waitMs (before timeScale).
    void retryScheduled(qint32 categoryId, int failures, qint64 waitMs);
    void finished(CatalogueMirror::Outcome outcome, const QString& message);

private:
    void step();
    bool visitRoots();
    struct Pending {
        qint32 id = 0;
        int depth = 1;
    };
    // False when the walk was left to a retry or ended.
    bool visit(Pending category);
    // Runs one request; false when it failed, after scheduling a retry or ending the walk.
    bool attempt(qint32 categoryId, const std::function<void()>& request);
    std::chrono::milliseconds retryWait();
    void schedule(std::chrono::milliseconds wait);
    // Throws WalkLimit when the walk meets more categories than it may.
    void pushCategories(const QList<CatalogueItem>& children, int depth);
    // The same for the children of a category in the table.
    void pushChildren(qint32 id, int depth);
    void updateTimeLeft();
    // The failure's message; empty when saved.
    QString save();
    void finish(Outcome outcome, const QString& message = {}, bool saveFirst = true);

    CatalogueTable& table_;
    CatalogueProtocol& protocol_;
    CatalogueBrowser browser_;
    MirrorRefresh refresh_;
    Options options_;
    std::function<QByteArray(const QByteArray&)> displayName_;
    QTimer timer_;

    bool running_ = false;
    bool refreshing_ = false;
    bool rootsPending_ = false;
    std::optional<qint32> from_;
    bool inRequest_ = false;
    bool stopRequested_ = false;
    bool requested_ = false; // this step sent a request that succeeded
    int failures_ = 0;
    std::vector<Pending> pending_; // the next category to visit last
    std::unordered_set<qint32> visited_;
    QSet<QByteArray> walked_; // cat_id of the categories this walk went through
    MirrorProgress progress_;
    QElapsedTimer walkTime_;
    qint64 fetchedThisRun_ = 0; // categories asked of the server since start()
    QElapsedTimer sinceSave_;
};
