#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QTimer>

class DownloadQueue;
class WebApi;
class WebMessages;

// What the open pages are told, as server-sent events: "list" (the whole list, after books came
// or went), "entries" (the books that changed), "status" (the figures beside the list) and
// "message" (a box raised outside any request). Changes are gathered and sent at most every
// IntervalMs, however fast pages arrive; while a book runs its speed is sent anyway.
class WebEvents final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WebEvents)

public:
    static constexpr int IntervalMs = 250;
    static constexpr int RunningTickMs = 1000;

    // All borrowed, outliving the events.
    WebEvents(const DownloadQueue& queue, const WebApi& api, const WebMessages& messages,
              QObject* parent = nullptr);

    // What a page that has just connected needs: the list and the status.
    QByteArray initial() const;
    static QByteArray event(const QByteArray& name, const QJsonObject& data);

signals:
    // One or more events, for every open page.
    void ready(const QByteArray& events);

private:
    void schedule();
    void send();

    const DownloadQueue& queue_;
    const WebApi& api_;
    QTimer timer_;
    QTimer tick_;
    bool structureChanged_ = false;
    QSet<int> changedRows_;
};
