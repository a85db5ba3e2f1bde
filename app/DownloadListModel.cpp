/*
 * Presents the entries of a DownloadQueue as table rows without copying them: row i is queue entry
 * i. The queue's insert, remove and reset signals become the model's matching begin and end calls.
 * entryChanged only widens a range of changed rows. A single-shot timer then emits one dataChanged
 * for that range and redraws the running row's speed and time left. It restarts itself while a
 * book runs and emits refreshed each time. The running figures are formatted on demand from the
 * queue's speed and secondsLeft.
 */
#include "app/DownloadListModel.h"

#include "download/DownloadQueue.h"
#include "download/QueueProgress.h"
#include "platform/CodePage.h"
#include "texts/ClockText.h"
#include "texts/Rc.h"

#include <QDir>

#include <algorithm>

namespace {

// A reason is shown only for the error and uncompleted states, and only when it is not empty.
bool showsReason(const QueueEntry& entry) {
    return !entry.reason.isEmpty() &&
           (entry.state == Rc::StateError() || entry.state == Rc::StateUncompleted());
}

} // namespace

DownloadListModel::DownloadListModel(const DownloadQueue& queue, QObject* parent)
    : QAbstractTableModel(parent)
    , queue_(queue)
    , icons_{QIcon(QStringLiteral(":/icons/state-held.svg")),
             QIcon(QStringLiteral(":/icons/state-downloading.svg")),
             QIcon(QStringLiteral(":/icons/state-waiting.svg")),
             QIcon(QStringLiteral(":/icons/state-unfinished.svg")),
             QIcon(QStringLiteral(":/icons/state-failed.svg")),
             QIcon(QStringLiteral(":/icons/state-done.svg"))} {
    // markChanged starts the timer only when it is idle, so every change within RefreshMs ends up
    // in one refresh.
    refresh_.setSingleShot(true);
    refresh_.setInterval(RefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &DownloadListModel::refresh);

    connect(&queue, &DownloadQueue::entryAboutToBeInserted, this,
            [this](int row) { beginInsertRows(QModelIndex(), row, row); });
    connect(&queue, &DownloadQueue::entryInserted, this, [this] {
        endInsertRows();
        // -1 marks no row: the view draws the new rows itself, but the totals and figures still
        // need a refresh.
        markChanged(-1);
    });
    connect(&queue, &DownloadQueue::entryAboutToBeRemoved, this,
            [this](int row) { beginRemoveRows(QModelIndex(), row, row); });
    connect(&queue, &DownloadQueue::entryRemoved, this, [this] {
        endRemoveRows();
        markChanged(-1);
    });
    connect(&queue, &DownloadQueue::aboutToReset, this, [this] { beginResetModel(); });
    connect(&queue, &DownloadQueue::resetDone, this, [this] {
        endResetModel();
        markChanged(-1);
    });
    connect(&queue, &DownloadQueue::entryChanged, this, &DownloadListModel::markChanged);
}

int DownloadListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : queue_.count();
}

int DownloadListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Collects what changed until the next refresh; -1 changes no row, only the figures.
void DownloadListModel::markChanged(int row) {
    if (row >= 0) {
        // The range only widens: changes to row 7 and then row 3 give 3..7, and rows 4..6 are
        // redrawn with them.
        changedFirst_ = changedFirst_ < 0 ? row : std::min(changedFirst_, row);
        changedLast_ = std::max(changedLast_, row);
    }
    if (!refresh_.isActive())
        refresh_.start();
}

void DownloadListModel::refresh() {
    // Rows may have gone since they changed; the view has redrawn what moved.
    const int last = std::min(changedLast_, rowCount() - 1);
    if (changedFirst_ >= 0 && changedFirst_ <= last)
        emit dataChanged(index(changedFirst_, 0), index(last, ColumnCount - 1));
    changedFirst_ = changedLast_ = -1;
    // The running book's speed falls while no page arrives, so its figures are redrawn anyway.
    if (const int running = queue_.currentRow(); running >= 0) {
        emit dataChanged(index(running, ColSpeed), index(running, ColTimeLeft));
        refresh_.start();
    }
    emit refreshed();
}

DownloadListModel::StateIcon DownloadListModel::stateIcon(const QueueEntry& entry) {
    // An image other than Waiting settles the icon. Waiting falls through to the state text, which
    // picks Unfinished, Failed or Waiting.
    switch (entry.image) {
    case EntryImage::Held:
        return StateIcon::Held;
    case EntryImage::Downloading:
        return StateIcon::Downloading;
    case EntryImage::Completed:
        return StateIcon::Completed;
    case EntryImage::Waiting:
        break;
    }
    if (entry.state == Rc::StateUncompleted())
        return StateIcon::Unfinished;
    if (entry.state == Rc::StateError())
        return StateIcon::Failed;
    return StateIcon::Waiting;
}

QVariant DownloadListModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid indexes and any index that has a parent.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QueueEntry& entry = queue_.entry(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return text(index.row(), entry, index.column());
    case Qt::DecorationRole:
        return index.column() == ColTitle ? QVariant(icons_[std::size_t(stateIcon(entry))])
                                          : QVariant();
    case Qt::ToolTipRole:
        return toolTip(entry, index.column());
    case Qt::TextAlignmentRole:
        // The progress column is centred. Columns after it in the enum are right-aligned, and
        // earlier ones keep the view's default.
        return index.column() >= ColProgress
                   ? QVariant(int(index.column() == ColProgress
                                      ? Qt::AlignCenter
                                      : Qt::AlignRight | Qt::AlignVCenter))
                   : QVariant();
    case RecordIdRole:
        return entry.id;
    case ImageRole:
        return int(entry.image);
    case PercentRole:
        // A check's percent takes precedence over the download's own share.
        if (entry.checkPercent)
            return *entry.checkPercent;
        if (const std::optional<int> percent = queueprogress::percentDone(entry))
            return *percent;
        return {};
    case StateIconRole:
        return int(stateIcon(entry));
    case ShortTextRole:
        // The pages a second say how the book goes; the bytes only add to it.
        if (index.column() == ColSpeed && index.row() == queue_.currentRow())
            if (const std::optional<Running> figures = running())
                return figures->pagesPerSecond;
        return {};
    default:
        return {};
    }
}

QVariant DownloadListModel::toolTip(const QueueEntry& entry, int column) const {
    QStringList lines;
    // Where the book went: another book of the same title may hold the title's folder.
    if (column == ColTitle && !entry.folder.isEmpty())
        lines << QDir::toNativeSeparators(entry.folder);
    if (showsReason(entry))
        lines << entry.reason;
    if (!entry.checkResult.isEmpty())
        lines << entry.checkResult;
    // Lines are joined with newlines; with no lines there is no tooltip.
    return lines.isEmpty() ? QVariant() : QVariant(lines.join(QLatin1Char('\n')));
}

std::optional<DownloadListModel::Running> DownloadListModel::running() const {
    const int row = queue_.currentRow();
    const std::optional<TransferRate::Speed> speed = queue_.speed();
    if (row < 0 || !speed)
        return std::nullopt;
    Running figures;
    // One decimal place: 2.34 pages a second shows as "2.3页/秒".
    figures.pagesPerSecond = QStringLiteral("%1页/秒").arg(speed->pagesPerSecond, 0, 'f', 1);
    const double kilobytes = speed->bytesPerSecond / 1024.0;
    // 1,572,864 bytes a second is 1536 KB and shows as "1.5MB/秒"; 512,000 is 500 KB and shows as
    // "500KB/秒".
    figures.bytesPerSecond = kilobytes >= 1024.0
                                 ? QStringLiteral("%1MB/秒").arg(kilobytes / 1024.0, 0, 'f', 1)
                                 : QStringLiteral("%1KB/秒").arg(kilobytes, 0, 'f', 0);
    if (const std::optional<qint64> seconds = queueprogress::secondsLeft(queue_))
        figures.timeLeft = clockText(*seconds);
    return figures;
}

QVariant DownloadListModel::text(int row, const QueueEntry& entry, int column) const {
    switch (column) {
    case ColTitle:
        return platform::toUnicode(entry.caption);
    case ColAuthor:
        return platform::toUnicode(entry.author);
    case ColPages:
        return platform::toUnicode(entry.pages);
    case ColDownloaded:
        // Not "0" while the pages are still being counted.
        if (entry.folderPending)
            return {};
        return QString::number(entry.downloadedPages);
    case ColThreads:
        return QString::number(entry.threads);
    case ColState:
        return platform::toUnicode(entry.state);
    case ColAddress:
        return QString::fromLatin1(entry.address);
    case ColProgress:
        if (const std::optional<int> percent = queueprogress::percentDone(entry))
            return QStringLiteral("%1%").arg(*percent);
        return {};
    default:
        break;
    }
    // Speed and time left exist only for the queue's current row; other rows leave these columns
    // empty.
    const std::optional<Running> figures = row == queue_.currentRow() ? running() : std::nullopt;
    if (!figures)
        return {};
    if (column == ColSpeed)
        return figures->pagesPerSecond + QLatin1Char(' ') + figures->bytesPerSecond;
    if (column == ColTimeLeft && !figures->timeLeft.isEmpty())
        return figures->timeLeft;
    return {};
}

QString DownloadListModel::totalsText() const {
    const queueprogress::Totals totals = queueprogress::totalsOf(queue_);
    // The pages follow once every book's have been counted.
    if (totals.counting)
        return QStringLiteral("已完成 %1/%2 本").arg(totals.booksDone).arg(totals.books);
    return QStringLiteral("已完成 %1/%2 本，%3/%4 页")
        .arg(totals.booksDone)
        .arg(totals.books)
        .arg(totals.pagesDone)
        .arg(totals.pages);
}

QString DownloadListModel::runningText() const {
    const std::optional<Running> figures = running();
    if (!figures)
        return {};
    // running() succeeds only when currentRow() is 0 or more, so the entry lookup is within range.
    QString text = QStringLiteral("《%1》%2，%3")
                       .arg(platform::toUnicode(queue_.entry(queue_.currentRow()).caption),
                            figures->pagesPerSecond, figures->bytesPerSecond);
    if (!figures->timeLeft.isEmpty())
        text += QStringLiteral("，剩余 ") + figures->timeLeft;
    return text;
}

QVariant DownloadListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char16_t* const captions[ColumnCount] = {
        u"书名", u"作者",     u"正文页数", u"下载页数", u"线程",
        u"状态", u"下载地址", u"进度",     u"速度",     u"剩余"};
    // Guards the captions array against sections outside 0..ColumnCount-1.
    if (section < 0 || section >= ColumnCount)
        return {};
    return QString::fromUtf16(captions[section]);
}
