#pragma once

#include "download/QueueEntry.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QTimer>

#include <array>
#include <optional>

class DownloadQueue;

// The download list as the window shows it: one row per entry of the queue, in its order, with
// each book's progress and the running book's speed and time left beside the list's own
// columns. Changes reach the view at most every RefreshMs, however fast pages arrive.
class DownloadListModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadListModel)

public:
    // The list's own columns keep their places; the progress columns follow the hidden address.
    enum Column {
        ColTitle,
        ColAuthor,
        ColPages,
        ColDownloaded,
        ColThreads,
        ColState,
        ColAddress,
        ColProgress,
        ColSpeed,
        ColTimeLeft,
        ColumnCount
    };
    // Values of a row beyond its texts, on any column.
    enum Role {
        RecordIdRole = Qt::UserRole,
        ImageRole,     // the image index of EntryImage
        PercentRole,   // 0 to 100; invalid when the book's page count is unknown
        StateIconRole, // which picture the row shows, see StateIcon
        ShortTextRole  // a shorter form of the text, for a narrow column; invalid when none
    };
    // The pictures: the image indexes, with the states that share index 4 told apart.
    enum class StateIcon { Held, Downloading, Waiting, Unfinished, Failed, Completed };

    static constexpr int RefreshMs = 250;

    // The queue is borrowed and outlives the model.
    explicit DownloadListModel(const DownloadQueue& queue, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // "已完成 2/5 本，130/560 页".
    QString totalsText() const;
    // While a book runs: "《书名》3.5页/秒，120KB/秒，剩余 0:31"; empty otherwise.
    QString runningText() const;
    static StateIcon stateIcon(const QueueEntry& entry);

signals:
    // The view has been told what changed; the list's totals and the running book's figures
    // may have moved on.
    void refreshed();

private:
    // The running book's figures as its cells show them; empty when there are none (yet).
    struct Running {
        QString pagesPerSecond; // "3.5页/秒"
        QString bytesPerSecond; // "120KB/秒"
        QString timeLeft;       // "0:31"; empty at a standstill
    };
    std::optional<Running> running() const;
    QVariant text(int row, const QueueEntry& entry, int column) const;
    QVariant toolTip(const QueueEntry& entry, int column) const;
    void markChanged(int row);
    void refresh();

    const DownloadQueue& queue_;
    std::array<QIcon, 6> icons_;
    QTimer refresh_;
    int changedFirst_ = -1;
    int changedLast_ = -1;
};
