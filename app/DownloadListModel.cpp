#include "app/DownloadListModel.h"

#include "download/DownloadQueue.h"
#include "platform/CodePage.h"

#include <QDir>

DownloadListModel::DownloadListModel(const DownloadQueue& queue, QObject* parent)
    : QAbstractTableModel(parent)
    , queue_(queue)
    , icons_{QIcon(QStringLiteral(":/icons/state-held.svg")),
             QIcon(QStringLiteral(":/icons/state-downloading.svg")),
             QIcon(QStringLiteral(":/icons/state-waiting.svg")),
             QIcon(QStringLiteral(":/icons/state-done.svg"))} {
    connect(&queue, &DownloadQueue::entryAboutToBeInserted, this,
            [this](int row) { beginInsertRows(QModelIndex(), row, row); });
    connect(&queue, &DownloadQueue::entryInserted, this, [this] { endInsertRows(); });
    connect(&queue, &DownloadQueue::entryAboutToBeRemoved, this,
            [this](int row) { beginRemoveRows(QModelIndex(), row, row); });
    connect(&queue, &DownloadQueue::entryRemoved, this, [this] { endRemoveRows(); });
    connect(&queue, &DownloadQueue::aboutToReset, this, [this] { beginResetModel(); });
    connect(&queue, &DownloadQueue::resetDone, this, [this] { endResetModel(); });
    connect(&queue, &DownloadQueue::entryChanged, this,
            [this](int row) { emit dataChanged(index(row, 0), index(row, ColumnCount - 1)); });
}

int DownloadListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : queue_.count();
}

int DownloadListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DownloadListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QueueEntry& entry = queue_.entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return text(entry, index.column());
    case Qt::DecorationRole:
        return index.column() == ColTitle ? QVariant(icon(entry.image)) : QVariant();
    case Qt::ToolTipRole:
        // Where the book went: another book of the same title may hold the title's folder.
        return index.column() == ColTitle && !entry.folder.isEmpty()
                   ? QVariant(QDir::toNativeSeparators(entry.folder))
                   : QVariant();
    case RecordIdRole:
        return entry.id;
    case StateRole:
        return entry.state;
    case ImageRole:
        return int(entry.image);
    default:
        return {};
    }
}

QVariant DownloadListModel::text(const QueueEntry& entry, int column) const {
    switch (column) {
    case ColTitle:
        return platform::toUnicode(entry.caption);
    case ColAuthor:
        return platform::toUnicode(entry.author);
    case ColPages:
        return platform::toUnicode(entry.pages);
    case ColDownloaded:
        return QString::number(entry.downloadedPages);
    case ColThreads:
        return QString::number(entry.threads);
    case ColState:
        return platform::toUnicode(entry.state);
    case ColAddress:
        return QString::fromLatin1(entry.address);
    default:
        return {};
    }
}

const QIcon& DownloadListModel::icon(EntryImage image) const {
    switch (image) {
    case EntryImage::Held:
        return icons_[0];
    case EntryImage::Downloading:
        return icons_[1];
    case EntryImage::Completed:
        return icons_[3];
    case EntryImage::Waiting:
        break;
    }
    return icons_[2];
}

QVariant DownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char16_t* const captions[ColumnCount] = {
        u"书名", u"作者", u"正文页数", u"下载页数", u"线程", u"状态", u"下载地址"};
    if (section < 0 || section >= ColumnCount)
        return {};
    return QString::fromUtf16(captions[section]);
}
