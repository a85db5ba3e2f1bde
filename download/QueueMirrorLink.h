#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class CatalogueBrowser;
class CatalogueMirror;
class DownloadQueue;
struct Settings;

// Ties the catalogue's refreshes and mirror walks to the download list that every front end
// shows beside them: a refresh keeps the listed books in the states the list holds now (which
// the table learns only at the next save), a replaced book's entry follows it to its new
// record, and a walk's progress reaches the catalogue file in small saves.
class QueueMirrorLink final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(QueueMirrorLink)

public:
    using DisplayText = std::function<QByteArray(const QByteArray&)>;

    // Everything is borrowed and outlives the link.
    QueueMirrorLink(DownloadQueue& queue, CatalogueBrowser& browser, CatalogueMirror& mirror,
                    DisplayText displayName, QObject* parent = nullptr);

    // Starts a walk with the mirror's settings; a stored value out of range stops it before it
    // starts and is never replaced. Returns that refusal, or nothing when the walk started (or
    // one runs already).
    std::optional<QString> startMirror(const Settings& settings, std::optional<qint32> from,
                                       bool refresh);

    // Saves while a walk goes at most this often: one save of all that a fast walk brings in the
    // list's autosave delay holds a front end up noticeably.
    static constexpr qint64 MirrorSaveMs = 500;

private:
    DownloadQueue& queue_;
    CatalogueMirror& mirror_;
    QElapsedTimer sinceSave_;
    QTimer saveSoon_;
};
