#pragma once

#include "download/QueueEntry.h"

#include <QAbstractTableModel>
#include <QIcon>

#include <array>

class DownloadQueue;

// The download list as the window shows it: one row per entry of the queue, in its order.
class DownloadListModel final : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DownloadListModel)

public:
    enum Column {
        ColTitle,
        ColAuthor,
        ColPages,
        ColDownloaded,
        ColThreads,
        ColState,
        ColAddress,
        ColumnCount
    };
    // Values of a row beyond its texts, on any column.
    enum Role {
        RecordIdRole = Qt::UserRole,
        StateRole, // the state name as bytes, compared by the queue's rules
        ImageRole, // the image index of EntryImage
    };

    // The queue is borrowed and outlives the model.
    explicit DownloadListModel(const DownloadQueue& queue, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    QVariant text(const QueueEntry& entry, int column) const;
    const QIcon& icon(EntryImage image) const;

    const DownloadQueue& queue_;
    std::array<QIcon, 4> icons_;
};
