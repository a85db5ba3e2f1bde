/*
 * Turns the download list's, the API's and the message box's signals into server-sent event text
 * for the open pages. List signals mark either the whole structure or single rows as changed and
 * arm a single-shot timer. When it fires, send() builds one batch: the full list if books came or
 * went, otherwise only the changed rows still in range, with the status always at the end. While a
 * book runs, a repeating tick re-arms the batch each second. Messages skip the batching and go out
 * at once.
 */
#include "web/WebEvents.h"

#include "download/DownloadQueue.h"
#include "web/WebApi.h"
#include "web/WebMessages.h"

#include <QJsonArray>
#include <QJsonDocument>

WebEvents::WebEvents(const DownloadQueue& queue, const WebApi& api, const WebMessages& messages,
                     QObject* parent)
    : QObject(parent)
    , queue_(queue)
    , api_(api) {
    // Single-shot and only started when idle, so a burst of changes within IntervalMs becomes one
    // batch: 40 entryChanged signals in 250 ms give one "entries" event.
    timer_.setSingleShot(true);
    timer_.setInterval(IntervalMs);
    connect(&timer_, &QTimer::timeout, this, &WebEvents::send);
    // The tick calls schedule(), not send(), so it shares the batching and never sends more often
    // than the timer allows.
    tick_.setInterval(RunningTickMs);
    connect(&tick_, &QTimer::timeout, this, &WebEvents::schedule);

    // Inserts, removes and resets shift row numbers, so any remembered row may now name another
    // book; only the whole list is then correct.
    const auto structure = [this] {
        structureChanged_ = true;
        schedule();
    };
    connect(&queue, &DownloadQueue::entryInserted, this, structure);
    connect(&queue, &DownloadQueue::entryRemoved, this, structure);
    connect(&queue, &DownloadQueue::resetDone, this, structure);
    connect(&queue, &DownloadQueue::entryChanged, this, [this](int row) {
        // A set, so a row changed many times before the timer fires is sent once.
        changedRows_.insert(row);
        schedule();
    });
    connect(&api, &WebApi::statusChanged, this, &WebEvents::schedule);
    connect(&queue, &DownloadQueue::allTried, this, &WebEvents::schedule);
    connect(&queue, &DownloadQueue::allCompleted, this, &WebEvents::schedule);
    connect(&messages, &WebMessages::shown, this, [this](const QString& kind, const QString& text) {
        emit ready(
            event("message", {{QStringLiteral("kind"), kind}, {QStringLiteral("text"), text}}));
    });
}

// The compact JSON holds no line break, so it fits on one data line; the blank line ends the
// event.
QByteArray WebEvents::event(const QByteArray& name, const QJsonObject& data) {
    return "event: " + name + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) +
           "\n\n";
}

QByteArray WebEvents::initial() const {
    return event("list", {{QStringLiteral("list"), api_.listJson()}}) +
           event("status", api_.statusJson());
}

// A running timer is left alone, so steady changes cannot keep pushing its deadline back and delay
// every send.
void WebEvents::schedule() {
    if (!timer_.isActive())
        timer_.start();
}

void WebEvents::send() {
    QByteArray events;
    if (structureChanged_) {
        events += event("list", {{QStringLiteral("list"), api_.listJson()}});
    } else if (!changedRows_.isEmpty()) {
        QJsonArray entries;
        // A row signalled earlier may lie beyond the list's current end; such rows are dropped.
        for (const int row : std::as_const(changedRows_))
            if (row >= 0 && row < queue_.count())
                entries.append(api_.entryJson(row));
        events += event("entries", {{QStringLiteral("entries"), entries}});
    }
    // Cleared after either branch, so the next batch starts empty.
    structureChanged_ = false;
    changedRows_.clear();
    events += event("status", api_.statusJson());
    // The running book's speed and time left move while no page arrives.
    if (queue_.currentRow() >= 0) {
        if (!tick_.isActive())
            tick_.start();
    } else {
        // With no book running the tick stops, so an idle list sends nothing more.
        tick_.stop();
    }
    emit ready(events);
}
