/*
 * Builds the main window around a catalogue file that it locks. The catalogue category tree sits
 * on the left, the download list and the book list on the right, and a status bar is fed by a
 * half-second timer. The constructor opens the table and builds the actions, widgets and menus.
 * attach must then be called once with the dialogs and the download engine: it creates the
 * catalogue protocol, the browser, the queue and its list model, the book checks and the mirror
 * that the commands use. Messages are first stored in FStatusText and FInfoText, and they reach
 * the labels only on the next timer tick. Closing saves the layout and stops the mirror and the
 * queue; destruction then releases the mirror, the list and the queue before closing the table.
 */
#include "app/TMainForm.h"

#include "app/AutoColumnWidths.h"
#include "app/BookListModel.h"
#include "app/DownloadDesktopFeed.h"
#include "app/DownloadListModel.h"
#include "app/ProgressBarDelegate.h"
#include "app/ShortTextDelegate.h"
#include "app/WindowLayout.h"
#include "app/WindowQueueUi.h"
#include "catalogue/CatalogueLock.h"
#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "catalogue/LocalSearch.h"
#include "catalogue/MirrorStatus.h"
#include "catalogue/TLocalSearchForm.h"
#include "controls/FormFont.h"
#include "convert/DisplayConversion.h"
#include "convert/TZQGBBIG5.h"
#include "dialogs/TAboutBox.h"
#include "download/BookChecks.h"
#include "download/BookFolderFiles.h"
#include "download/DownloadQueue.h"
#include "download/QueueMirrorLink.h"
#include "download/TDirectDownloadForm.h"
#include "download/TSingleDownload.h"
#include "net/THttpCli.h"
#include "net/TransferLimits.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/OnceMessages.h"
#include "platform/ProgramStart.h"
#include "platform/ShellOpen.h"
#include "platform/SystemDesktopShell.h"
#include "platform/TextPrompt.h"
#include "settings/TOptionForm.h"
#include "texts/Rc.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QSet>
#include <QShortcut>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Holds a category's catalogue record ID on each tree node and the record ID of each row in the
// lists. The top node carries 0.
constexpr int RecordIdRole = Qt::UserRole;
// The category's shown name as bytes. It is compared when nodes are matched by name, and it is
// passed to the browser when the category is opened.
constexpr int CaptionBytesRole = Qt::UserRole + 1;
// Set on a category node once its child categories are shown: new ones found by a mirror are
// shown there too.
constexpr int OpenedRole = Qt::UserRole + 2;

// The countdown text of the left panel. countDownServerWait and endServerWait recognise it by its
// NetRetryWait1 prefix, so that prefix must stay first.
QByteArray retryWaitText(qint64 seconds) {
    return Rc::NetRetryWait1() + QByteArray::number(seconds) + Rc::NetRetryWait2();
}

// These hints are shared by the tooltip and the status tip of each view; MyShowTipExecute clears
// them and restores them from these same strings.
const QString TreeHint = QStringLiteral(
    "双击鼠标打开当前目录,"
    "右击鼠标刷新当前目录。如果长时间网络没有反映，请右击鼠标停止网络请求，然后重试!");
const QString DownloadListHint = QStringLiteral("右击鼠标显示菜单。");
const QString BookListHint = QStringLiteral("双击鼠标加入待下载列表");

// Why the window does not start over a catalogue that another program writes.
QString catalogueInUse(const QString& catalogueFile, const CatalogueLock& lock) {
    // The message has three forms. A known holder is named with its program, its process and its
    // computer. A lock refused without a readable holder names the lock file. Any other error
    // means the lock file itself could not be made.
    const QString catalogue = QDir::toNativeSeparators(catalogueFile);
    const QString closeFirst = QStringLiteral("\n请先关闭该程序，然后再启动本程序。");
    if (const std::optional<CatalogueLock::Holder> holder = lock.holder())
        return QStringLiteral("目录文件“%1”正被另一个程序使用：%2（进程 %3，计算机 %4）。")
                   .arg(catalogue, holder->appName)
                   .arg(holder->pid)
                   .arg(holder->hostName) +
               closeFirst;
    if (lock.error() == QLockFile::LockFailedError)
        return QStringLiteral("目录文件“%1”正被另一个程序使用（锁文件“%2”）。")
                   .arg(catalogue, QDir::toNativeSeparators(lock.lockFileName())) +
               closeFirst;
    // This form asks the user to close no other program, because no holder was found.
    return QStringLiteral("无法建立锁文件“%1”，不能保证只有本程序写入目录文件“%2”。")
        .arg(QDir::toNativeSeparators(lock.lockFileName()), catalogue);
}

// The selected variant is added only when it is named, so an empty second name gives a
// single-state icon, as the top node uses.
QIcon iconPair(const QString& normal, const QString& selected) {
    QIcon icon(QStringLiteral(":/icons/") + normal);
    if (!selected.isEmpty())
        icon.addFile(QStringLiteral(":/icons/") + selected, QSize(), QIcon::Selected);
    return icon;
}

QIcon rootIcon() {
    return iconPair(QStringLiteral("library.svg"), QStringLiteral("library-open.svg"));
}

QIcon categoryIcon() {
    return iconPair(QStringLiteral("folder.svg"), QStringLiteral("folder-open.svg"));
}

// A node that lacks the role reads as 0, the same value as the top node.
qint32 recordIdOf(const QTreeWidgetItem* node) {
    return node->data(0, RecordIdRole).toInt();
}

// Whether `item` is `ancestor` or lies below it.
bool isWithin(const QTreeWidgetItem* item, const QTreeWidgetItem* ancestor) {
    // Walks up through the parents. A null item is within nothing, so callers may pass a missing
    // current item.
    for (; item; item = item->parent())
        if (item == ancestor)
            return true;
    return false;
}

} // namespace

// The table object is created before the lock is taken, but it is opened only after the lock
// succeeds.
TMainForm::TMainForm(const QString& catalogueFile, QWidget* parent)
    : QMainWindow(parent)
    , catalogueLock_(std::make_unique<CatalogueLock>(catalogueFile))
    , Table(std::make_unique<CatalogueTable>(catalogueFile)) {
    // Failing the lock throws with the text of catalogueInUse, so no window exists and
    // ProgramWindows' construction fails with it.
    if (!catalogueLock_->tryLock())
        throw qvt::Error(catalogueInUse(catalogueFile, *catalogueLock_));
    setWindowTitle(QStringLiteral("澄阅图书下载系统"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/program.svg")));
    // The shell takes the final title and icon; desktop_ points at it until setDesktop replaces
    // it.
    systemDesktop_ = std::make_unique<platform::SystemDesktopShell>(windowTitle(), windowIcon());
    desktop_ = systemDesktop_.get();
    setFont(formFont());

    createActions();
    createControls();
    createMenus();

    // The layout needs the splitters, the views and the column-width helpers made by
    // createControls, so it has to come after it.
    layout_ = std::make_unique<WindowLayout>(
        WindowLayout::Parts{*this, *Splitter1, *Splitter2, *TreeView, *ListViewDownload,
                            *downloadWidths_, *ListViewBook, *bookWidths_});
    // The saved state is kept as a member because the splitters are restored only on the first
    // show, and the download columns only once attach gives the list its model.
    savedLayout_ = WindowStateStore().load();
    layout_->restoreWindow(savedLayout_);
    ToolBar->setHidden(savedLayout_.toolBarHidden);
    StatusBar->setHidden(savedLayout_.statusBarHidden);

    // It ticks every 500 ms once FormShow starts it, and it is the only path by which the status
    // texts reach their panels.
    Timer = new QTimer(this);
    Timer->setInterval(500);
    connect(Timer, &QTimer::timeout, this, &TMainForm::TimerTimer);

    // Opened only after the lock is held. The local search is built over the open table.
    Table->Open();
    search_ = std::make_unique<LocalSearch>(*Table);
    // Shared, so that the book list's sorting function keeps the converter alive after FormClose
    // has dropped the window's own pointer.
    converter_ = std::make_shared<const TZQGBBIG5>();
    FCodePage = platform::systemCodePage();
    display_ = std::make_unique<DisplayConversion>(*converter_, FCodePage);
    // The book list sorts on a worker thread that may outlast the window's own converter.
    bookList_->setDisplayText(
        [converter = converter_, codePage = FCodePage](const QByteArray& text) {
            // A fresh conversion is built for each call from the captured copies, so the sorting
            // thread never touches display_.
            return DisplayConversion(*converter, codePage).toDisplayText(text);
        });
}

TMainForm::~TMainForm() {
    // Before the table and the list it reads go.
    mirror_.reset();
    // The view lets go of the list before the list goes.
    ListViewDownload->setModel(nullptr);
    // The model borrows the queue, so it has to go before the queue does.
    downloadList_.reset();
    queue_.reset();
    // Closing may throw, so the failure is shown rather than let out of the destructor.
    if (Table->Active()) {
        try {
            Table->Close();
        } catch (const std::exception& failure) {
            platform::showFailure(failure);
        }
    }
}

// Must be called once, after construction and before the window is first shown. FormShow and every
// command use the objects built here, and event and downloadRunning only treat a missing queue as
// idle.
void TMainForm::attach(const Collaborators& collaborators) {
    forms_ = collaborators;
    catalogue_ = std::make_unique<CatalogueProtocol>(*Table, forms_.OptionForm->settings());
    // Catalogue status texts are only stored here; they reach the panel on the next timer tick.
    catalogue_->setStatusSink([this](const QByteArray& text) { FStatusText = text; });
    browser_ = std::make_unique<CatalogueBrowser>(*Table, *catalogue_);

    queueUi_ = std::make_unique<WindowQueueUi>();
    // The queue shows entry names through the window's conversion, which hands the bytes back
    // unchanged once FormClose has dropped it.
    queue_ = std::make_unique<DownloadQueue>(
        *Table, *forms_.SingleDownload, forms_.OptionForm->settings(),
        [this](const QByteArray& text) { return ToDisplayText(text); }, queueUi_.get());
    // The info text feeds the right panel on each tick.
    connect(queue_.get(), &DownloadQueue::infoTextChanged, this,
            [this](const QByteArray& text) { FInfoText = text; });
    // The queue's seconds become a deadline in milliseconds. For example, 30 becomes 30000, and
    // the panel counts down from 30.
    connect(queue_.get(), &DownloadQueue::serverWait, this, [this](quint32 seconds) {
        // The left panel: the right one keeps the book's progress.
        startServerWait(ServerWait::Download, qint64(seconds) * 1000);
    });
    // A positive wait shows the page retry text and remembers it. A wait of zero clears the panel
    // only while it still shows that same text, so any newer message stays.
    connect(queue_.get(), &DownloadQueue::pageRetry, this,
            [this](quint32 seconds, const QString& why) {
                if (seconds > 0) {
                    pageRetryText_ =
                        platform::fromUnicode(Rc::ui(Rc::PageRetryWait()).arg(why).arg(seconds));
                    FStatusText = pageRetryText_;
                } else if (FStatusText == pageRetryText_) {
                    FStatusText.clear();
                }
            });
    // A failed save is only shown in the left panel; the queue carries on.
    connect(queue_.get(), &DownloadQueue::saveFailed, this,
            [this](const QString& message) { FStatusText = platform::fromUnicode(message); });
    // Created after the queue it borrows; the view is given it further down, once the saved
    // columns can be restored onto it.
    downloadList_ = std::make_unique<DownloadListModel>(*queue_);
    checks_ = std::make_unique<BookChecks>(*queue_);
    // The end of a book check only reports its message, whatever the outcome.
    connect(checks_.get(), &BookChecks::ended, this, [this](qint32, const QString& message) {
        FStatusText = platform::fromUnicode(message);
    });

    // The mirror, the tree's browser and the link to the queue all share the one table and
    // catalogue protocol.
    mirror_ = std::make_unique<CatalogueMirror>(*Table, *catalogue_);
    mirrorLink_ = std::make_unique<QueueMirrorLink>(
        *queue_, *browser_, *mirror_,
        [this](const QByteArray& name) { return ToDisplayText(name); });
    connect(mirror_.get(), &CatalogueMirror::progressChanged, this,
            [this](const MirrorProgress& progress) {
                FStatusText = mirrorstatus::progressText(progress);
            });
    connect(mirror_.get(), &CatalogueMirror::retryScheduled, this,
            [this](qint32, int, qint64 waitMs) { startServerWait(ServerWait::Mirror, waitMs); });
    // Fetched children arrive one category at a time; a failure while merging them into the tree
    // is shown by runGuarded instead of leaving the slot.
    connect(mirror_.get(), &CatalogueMirror::childrenFetched, this,
            [this](qint32 id) { platform::runGuarded([this, id] { showFetchedChildren(id); }); });
    connect(mirror_.get(), &CatalogueMirror::finished, this,
            [this](CatalogueMirror::Outcome outcome, const QString& message) {
                platform::runGuarded([&] { mirrorFinished(outcome, message); });
            });
    // The saved column widths need the model's columns to exist; the automatic widths are then
    // fitted to the rows.
    ListViewDownload->setModel(downloadList_.get());
    layout_->restoreDownloadColumns(savedLayout_);
    sizeDownloadColumns();
    connect(downloadList_.get(), &DownloadListModel::refreshed, this, [this] {
        // The running book's figures stand in its row; here they only add to the totals.
        ListTotalsPanel->setText(downloadList_->totalsText());
        ListTotalsPanel->setToolTip(downloadList_->runningText());
    });
    // Moving the current row puts the new book's state reason in the left panel.
    connect(ListViewDownload->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TMainForm::showSelectedReason);
    // A book that fails while selected says why at once.
    connect(queue_.get(), &DownloadQueue::bookEnded, this, [this](int row) {
        // A book that ends also ends any page retry wait, so the retry text leaves the panel
        // unless something newer has replaced it.
        if (!pageRetryText_.isEmpty() && FStatusText == pageRetryText_)
            FStatusText.clear();
        if (row == ListViewDownload->currentIndex().row())
            showSelectedReason();
    });
    // Parented to the window, so Qt deletes it. The lambda lets the feed ask whether the window is
    // active each time it needs to know.
    desktopFeed_ = new DownloadDesktopFeed(
        *queue_, *downloadList_, *desktop_, [this] { return isActiveWindow(); }, this);
}

void TMainForm::setDesktop(platform::DesktopShell& desktop) {
    // The shell passed in is kept by address and must outlive the window; the feed exists only
    // after attach, which is why it is checked.
    desktop_ = &desktop;
    if (desktopFeed_)
        desktopFeed_->setDesktop(desktop);
}

bool TMainForm::downloadRunning() const {
    // False before attach, when there is no queue yet.
    return queue_ && queue_->downloadRunning();
}

bool TMainForm::directDownloadRunning() const {
    return queue_ && queue_->directDownloadRunning();
}

QByteArray TMainForm::ToDisplayText(const QByteArray& text) const {
    // Falls back to the bytes unchanged once FormClose has reset the conversion.
    return display_ ? display_->toDisplayText(text) : text;
}

void TMainForm::createActions() {
    // One row per action: where to store the action, its caption, whether the caption doubles as
    // its hint, an optional shortcut, its handler, and an optional icon file under :/icons/.
    struct ActionDefinition {
        QAction** action;
        const char16_t* caption;
        bool hintIsCaption;
        QKeySequence shortcut;
        void (TMainForm::*handler)();
        const char* icon;
    };
    const ActionDefinition definitions[] = {
        {&MyExit, u"退出", true, {}, &TMainForm::MyExitExecute, nullptr},
        {&MyStartDL, u"开始下载", true, QKeySequence(Qt::CTRL | Qt::Key_P),
         &TMainForm::MyStartDLExecute, "start-download.svg"},
        {&MyStopDL, u"停止下载", true, QKeySequence(Qt::CTRL | Qt::Key_S),
         &TMainForm::MyStopDLExecute, "stop-download.svg"},
        {&MySigleDL, u"下载所选书籍", false, {}, &TMainForm::MySigleDLExecute, nullptr},
        {&MySetNotDL, u"设置为不下载状态", true, {}, &TMainForm::MySetNotDLExecute, nullptr},
        {&MySetDL, u"设置为待下载状态", true, {}, &TMainForm::MySetDLExecute, nullptr},
        {&MyDelete, u"删除", true, {}, &TMainForm::MyDeleteExecute, nullptr},
        {&MyDeleteAllDone,
         u"删除所有已完成任务",
         true,
         {},
         &TMainForm::MyDeleteAllDoneExecute,
         "delete-done.svg"},
        {&MyOpenFolder,
         u"打开书籍文件夹",
         true,
         {},
         &TMainForm::MyOpenFolderExecute,
         "folder-open.svg"},
        {&MyVerifyBook, u"校验书籍", true, {}, &TMainForm::MyVerifyBookExecute, nullptr},
        {&MyDirectStartDL,
         u"直接输入第一页的页面地址进行下载",
         true,
         {},
         &TMainForm::MyDirectStartDLExecute,
         nullptr},
        {&MyDirectStopDL, u"直接下载停止", true, {}, &TMainForm::MyDirectStopDLExecute, nullptr},
        {&MyShowToolBar, u"显示工具栏", true, {}, &TMainForm::MyShowToolBarExecute, nullptr},
        {&MyShowStatusBar, u"显示状态栏", true, {}, &TMainForm::MyShowStatusBarExecute, nullptr},
        {&MyShowTip, u"显示提示信息", false, {}, &TMainForm::MyShowTipExecute, nullptr},
        {&MyRefresh, u"刷新所选的图书目录", true, {}, &TMainForm::MyRefreshExecute, nullptr},
        {&MySetup, u"选项设置", true, QKeySequence(Qt::CTRL | Qt::Key_O),
         &TMainForm::MySetupExecute, "options.svg"},
        {&MyStopNet, u"停止网络请求", true, {}, &TMainForm::MyStopNetExecute, nullptr},
        {&MyLocalSearch,
         u"在本地数据库查找书籍",
         false,
         {},
         &TMainForm::MyLocalSearchExecute,
         nullptr},
        {&MyRunReader, u"运行Vellory的图书阅读器", false, QKeySequence(Qt::CTRL | Qt::Key_R),
         &TMainForm::MyRunReaderExecute, nullptr},
        {&MyHelp, u"帮助", true, QKeySequence(Qt::Key_F1), &TMainForm::MyHelpExecute, "help.svg"},
        {&MyAbout, u"关于", true, {}, &TMainForm::MyAboutExecute, "about.svg"},
        {&MyHomePage, u"澄阅图书下载系统主页", false, {}, &TMainForm::MyHomePageExecute, nullptr},
        {&MyUpdateCatalogue,
         u"更新整个书目",
         true,
         {},
         &TMainForm::MyUpdateCatalogueExecute,
         nullptr},
        {&MyUpdateCategory,
         u"更新此分类下的全部书目",
         true,
         {},
         &TMainForm::MyUpdateCategoryExecute,
         nullptr},
    };
    for (const ActionDefinition& definition : definitions) {
        const QString caption = QString::fromUtf16(definition.caption);
        auto* action = new QAction(caption, this);
        // Actions marked false get an empty status tip, and through the line below they show no
        // tooltip either.
        const QString hint = definition.hintIsCaption ? caption : QString();
        // An action without a hint shows no tooltip either: a single space keeps Qt from
        // falling back to the caption.
        action->setToolTip(hint.isEmpty() ? QStringLiteral(" ") : hint);
        action->setStatusTip(hint);
        if (!definition.shortcut.isEmpty())
            action->setShortcut(definition.shortcut);
        if (definition.icon)
            action->setIcon(QIcon(QStringLiteral(":/icons/") + QLatin1String(definition.icon)));
        // Copied out so that the lambda captures the member pointer by value rather than referring
        // to the loop's element.
        const auto handler = definition.handler;
        // Every command runs under runGuarded, so a thrown failure is shown and the window keeps
        // working.
        connect(action, &QAction::triggered, this,
                [this, handler] { platform::runGuarded([this, handler] { (this->*handler)(); }); });
        *definition.action = action;
    }
    // Only the tip switch keeps a checked state. It starts on, matching the hints that
    // createControls sets.
    MyShowTip->setCheckable(true);
    MyShowTip->setChecked(true);
}

void TMainForm::createControls() {
    ToolBar = new QToolBar(this);
    ToolBar->setMovable(false);
    // The tool bar has a fixed height sized for its 16-pixel icons.
    ToolBar->setFixedHeight(25);
    ToolBar->setIconSize(QSize(16, 16));
    ToolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    ToolBar->setContextMenuPolicy(Qt::PreventContextMenu);
    ToolBar->addAction(MyStartDL);
    ToolBar->addAction(MyStopDL);
    ToolBar->addAction(MyDeleteAllDone);
    ToolBar->addSeparator();
    ToolBar->addAction(MySetup);
    ToolBar->addSeparator();
    ToolBar->addAction(MyHelp);
    ToolBar->addAction(MyAbout);
    addToolBar(Qt::TopToolBarArea, ToolBar);

    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setHandleWidth(5);
    Splitter1->setChildrenCollapsible(false);

    TreeView = new QTreeWidget(Splitter1);
    TreeView->setHeaderHidden(true);
    TreeView->setIndentation(21);
    TreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView->setSelectionBehavior(QAbstractItemView::SelectRows);
    TreeView->setMouseTracking(true);
    TreeView->setFont(formFont());
    TreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    // A double click opens a category through TreeViewDblClick, so the tree's own
    // expand-on-double-click is turned off.
    TreeView->setExpandsOnDoubleClick(false);

    Panel1 = new QWidget(Splitter1);
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    Splitter2 = new QSplitter(Qt::Vertical, Panel1);
    Splitter2->setHandleWidth(5);
    Splitter2->setChildrenCollapsible(false);
    panelLayout->addWidget(Splitter2);

    // The download list is a flat table view; its model arrives later, in attach.
    ListViewDownload = new QTreeView(Splitter2);
    ListViewDownload->setRootIsDecorated(false);
    ListViewDownload->setUniformRowHeights(true);
    ListViewDownload->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewDownload->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewDownload->setFont(formFont());
    ListViewDownload->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListViewDownload->setContextMenuPolicy(Qt::CustomContextMenu);
    // Widths come from AutoColumnWidths below, so no section stretches on its own.
    ListViewDownload->header()->setStretchLastSection(false);
    ListViewDownload->header()->setSectionResizeMode(QHeaderView::Interactive);
    // Filtered for the delete keys; see ListViewDownloadKeyPress.
    ListViewDownload->installEventFilter(this);
    // Progress cells draw a bar filled from PercentRole, and speed cells fall back to
    // ShortTextRole when they are narrow.
    ListViewDownload->setItemDelegateForColumn(
        DownloadListModel::ColProgress,
        new ProgressBarDelegate(DownloadListModel::PercentRole, ListViewDownload));
    ListViewDownload->setItemDelegateForColumn(
        DownloadListModel::ColSpeed,
        new ShortTextDelegate(DownloadListModel::ShortTextRole, ListViewDownload));
    // The list's own columns keep their place at least as wide as what they show; the
    // progress, speed and time left give way to them: speed first, then time left. Still
    // short of room (a large scale factor), the author narrows, then the title.
    downloadWidths_ = new AutoColumnWidths(*ListViewDownload, {{100, 350, 0, false, 48},
                                                               {100, 100, 0, false, 40},
                                                               {0, 60, 0, true},
                                                               {0, 60, 0, true},
                                                               {0, 40, 0, true},
                                                               {0, 100, 0, true},
                                                               {0, 0},
                                                               {56, 120, 1},
                                                               {70, 160, 3},
                                                               {40, 70, 2}});
    connect(ListViewDownload, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) {
                platform::runGuarded([this, index] { ListViewDownloadDblClick(index); });
            });

    ListViewBook = new QTreeView(Splitter2);
    // Parented to the view, so Qt owns it. Its display-text function is installed at the end of
    // the constructor.
    bookList_ = new BookListModel(ListViewBook);
    ListViewBook->setModel(bookList_);
    ListViewBook->setRootIsDecorated(false);
    ListViewBook->setUniformRowHeights(true);
    ListViewBook->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewBook->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewBook->setFont(formFont());
    ListViewBook->setContextMenuPolicy(Qt::CustomContextMenu);
    ListViewBook->setSelectionMode(QAbstractItemView::ExtendedSelection);
    QHeaderView* bookHeader = ListViewBook->header();
    bookHeader->setStretchLastSection(false);
    // Clicking a column sorts by it, again reverses, a third time gives back the catalogue's
    // order, which the view's own sorting cannot.
    bookHeader->setSectionsClickable(true);
    bookHeader->setSortIndicatorShown(true);
    bookHeader->setSortIndicatorClearable(true);
    // At start no section is sorted, so the list shows the catalogue's order.
    bookHeader->setSortIndicator(-1, Qt::AscendingOrder);
    // Each change of the indicator re-sorts through the model, including the cleared state, which
    // passes section -1.
    connect(bookHeader, &QHeaderView::sortIndicatorChanged, this, &TMainForm::sortBooks);
    bookWidths_ = new AutoColumnWidths(*ListViewBook, {{60, 500}, {0, 250}, {20, 40}});

    Splitter2->addWidget(ListViewDownload);
    Splitter2->addWidget(ListViewBook);
    // These are only initial sizes; restoreSplitters replaces them when the window is first shown.
    Splitter2->setSizes({120, 200});
    // Extra height goes to the book list and extra width to the right panel; the download list and
    // the tree keep their sizes.
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    Splitter1->addWidget(TreeView);
    Splitter1->addWidget(Panel1);
    Splitter1->setSizes({273, 364});
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    setCentralWidget(Splitter1);

    TreeView->setToolTip(TreeHint);
    TreeView->setStatusTip(TreeHint);
    ListViewDownload->setToolTip(DownloadListHint);
    ListViewDownload->setStatusTip(DownloadListHint);
    ListViewBook->setToolTip(BookListHint);
    ListViewBook->setStatusTip(BookListHint);

    StatusBar = new QStatusBar(this);
    // At least its designed height, more where a larger font needs it.
    StatusBar->setMinimumHeight(22);
    StatusBar->setSizeGripEnabled(true);
    StatusPanel0 = new QLabel(StatusBar);
    StatusPanel0->setFixedWidth(350);
    StatusPanel1 = new QLabel(StatusBar);
    StatusPanel1->setMinimumWidth(50);
    StatusBar->addWidget(StatusPanel0, 0);
    StatusBar->addWidget(StatusPanel1, 1);
    // Hidden until showLimits has a text for it.
    LimitPanel = new QLabel(StatusBar);
    LimitPanel->setObjectName(QStringLiteral("LimitPanel"));
    LimitPanel->hide();
    StatusBar->addPermanentWidget(LimitPanel);
    // Filled from the download list model's refreshed signal.
    ListTotalsPanel = new QLabel(StatusBar);
    StatusBar->addPermanentWidget(ListTotalsPanel);
    setStatusBar(StatusBar);

    // The viewports take the filter because the views' tooltip events reach them and not the
    // views; with tips turned off, eventFilter swallows these events.
    for (QWidget* shower :
         {TreeView->viewport(), ListViewDownload->viewport(), ListViewBook->viewport(),
          static_cast<QWidget*>(StatusPanel0), static_cast<QWidget*>(StatusPanel1),
          static_cast<QWidget*>(ListTotalsPanel)})
        shower->installEventFilter(this);

    connect(TreeView, &QTreeWidget::itemDoubleClicked, this,
            [this] { platform::runGuarded([this] { TreeViewDblClick(); }); });
    connect(ListViewBook, &QAbstractItemView::doubleClicked, this,
            [this] { platform::runGuarded([this] { ListViewBookDblClick(); }); });
    // Enter opens the selected category as a double click does, and adds the selected books.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Widget shortcuts act only while the tree or the book list has focus, so Enter elsewhere
        // keeps its usual meaning.
        new QShortcut(
            key, TreeView, this, [this] { platform::runGuarded([this] { TreeViewDblClick(); }); },
            Qt::WidgetShortcut);
        // In the book list, Enter adds every selected book, while a double click adds only the
        // current one.
        new QShortcut(
            key, ListViewBook, this,
            [this] { platform::runGuarded([this] { addSelectedBooks(); }); }, Qt::WidgetShortcut);
    }
}

void TMainForm::createMenus() {
    QMenuBar* bar = menuBar();
    // A null entry in the list becomes a separator.
    const auto addMenu = [bar](const QString& title, std::initializer_list<QAction*> actions) {
        QMenu* menu = bar->addMenu(title);
        for (QAction* action : actions) {
            if (action)
                menu->addAction(action);
            else
                menu->addSeparator();
        }
        return menu;
    };
    addMenu(QStringLiteral("【文件】"), {nullptr, MyExit});
    addMenu(QStringLiteral("【任务】"),
            {MyStartDL, MyStopDL, nullptr, MySigleDL, nullptr, MySetNotDL, MySetDL, MyDelete,
             nullptr, MyDirectStartDL, MyDirectStopDL, nullptr, MyDeleteAllDone});
    addMenu(QStringLiteral("【显示】"),
            {MyShowToolBar, MyShowStatusBar, nullptr, MyShowTip, nullptr, MyRefresh});
    addMenu(QStringLiteral("【选项】"),
            {MySetup, nullptr, MyStopNet, nullptr, MyLocalSearch, nullptr, MyUpdateCatalogue});
    addMenu(QStringLiteral("【阅读图书】"), {MyRunReader});
    addMenu(QStringLiteral("【帮助】"), {MyHelp, nullptr, MyAbout, nullptr, MyHomePage});

    // Shown over the download list. PopupMenu1Popup computes its enabled entries just before it
    // opens.
    PopupMenu1 = new QMenu(this);
    for (QAction* action : {MyStartDL, MyStopDL, static_cast<QAction*>(nullptr), MySigleDL,
                            MyOpenFolder, MyVerifyBook, static_cast<QAction*>(nullptr), MySetNotDL,
                            MySetDL, static_cast<QAction*>(nullptr), MyDelete,
                            static_cast<QAction*>(nullptr), MyDeleteAllDone}) {
        if (action)
            PopupMenu1->addAction(action);
        else
            PopupMenu1->addSeparator();
    }
    // Shared by the tree and the book list.
    PopupMenu2 = new QMenu(this);
    PopupMenu2->addAction(MyRefresh);
    PopupMenu2->addAction(MyStopNet);
    PopupMenu2->addSeparator();
    PopupMenu2->addAction(MyLocalSearch);
    PopupMenu2->addSeparator();
    PopupMenu2->addAction(MyShowTip);
    PopupMenu2->addSeparator();
    PopupMenu2->addAction(MyUpdateCategory);
    // The enabled states are recomputed each time a menu is about to open, so they follow the
    // selection at that moment.
    connect(PopupMenu1, &QMenu::aboutToShow, this, &TMainForm::PopupMenu1Popup);
    connect(PopupMenu2, &QMenu::aboutToShow, this, &TMainForm::PopupMenu2Popup);

    connect(ListViewDownload, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu1->popup(ListViewDownload->viewport()->mapToGlobal(at));
    });
    connect(TreeView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // A right click only selects the node under the pointer.
        if (QTreeWidgetItem* node = TreeView->itemAt(at))
            TreeView->setCurrentItem(node);
        PopupMenu2->popup(TreeView->viewport()->mapToGlobal(at));
    });
    // The book list opens the tree's menu without changing the current node, so its commands act
    // on the tree's current category.
    connect(ListViewBook, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu2->popup(ListViewBook->viewport()->mapToGlobal(at));
    });
}

bool TMainForm::event(QEvent* event) {
    // Engine events arrive as custom event types posted to the window. Progress and state are
    // passed to the queue through their wParam, while the queue itself unpacks waits and page
    // retries.
    switch (static_cast<int>(event->type())) {
    case WM_DLPROGRESS:
        OnDownloadProgress(quint32(static_cast<TDownloadEvent*>(event)->wParam()));
        return true;
    case WM_DLSTATE:
        OnDownloadState(quint32(static_cast<TDownloadEvent*>(event)->wParam()));
        return true;
    case WM_DLWAIT:
    case WM_DLPAGERETRY:
        // Before attach there is no queue, and the event is reported as unhandled.
        return queue_ && queue_->takeEngineEvent(event);
    case QEvent::StatusTip:
        // Hints go to the first panel until the next timer tick overwrites them.
        showInPanel(*StatusPanel0, static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    default:
        break;
    }
    return QMainWindow::event(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // 显示提示信息 off: the lists, the tree and the status bar show no tooltip at all, their own
    // or their rows'. The tool bar keeps its tooltips.
    if (event->type() == QEvent::ToolTip && !tipsShown()) {
        // Hiding also removes a tip already on screen, and returning true keeps the widget from
        // showing its own tip.
        QToolTip::hideText();
        return true;
    }
    // ListViewDownloadKeyPress: the character 16 deletes; Ctrl+P usually reaches the start
    // command's shortcut first.
    if (watched == ListViewDownload && event->type() == QEvent::KeyPress &&
        ListViewDownloadKeyPress(*static_cast<QKeyEvent*>(event)))
        return true;
    return QMainWindow::eventFilter(watched, event);
}

// Returns whether the key was used up; if not, the event goes on to the view.
bool TMainForm::ListViewDownloadKeyPress(const QKeyEvent& key) {
    if (key.text() == QChar(16)) {
        MyDelete->trigger();
        return true;
    }
    // Only a Delete pressed with no modifier counts; other key combinations pass on to the view.
    if (key.key() != Qt::Key_Delete || key.modifiers() != Qt::NoModifier)
        return false;
    // The key goes by the selection it is pressed on, not by the last opening of the menu.
    PopupMenu1Popup();
    MyDelete->trigger();
    return true;
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show restores the splitters and starts the program; later shows do nothing
    // more.
    if (shown_)
        return;
    shown_ = true;
    // The splitters share the size the window has only now.
    layout_->restoreSplitters(savedLayout_);
    // Run from the event loop, so a failure is shown and the window stays usable.
    QMetaObject::invokeMethod(
        this, [this] { platform::runGuarded([this] { FormShow(); }); }, Qt::QueuedConnection);
}

void TMainForm::FormShow() {
    // A server that cannot be reached (or named) is said once; the list and the stored
    // catalogue work without it, and the top node fetches the root categories again.
    if (!readHostAddress() || !platform::runGuarded([this] { BuildCatalogueTree(); }))
        showStoredRoots();
    // The queue is loaded and its columns fitted before the timer starts copying texts to the
    // panels.
    RefillDownloadList();
    Timer->start();
}

// Returns true once the catalogue protocol has read a host file; false leaves the program working
// from stored data.
bool TMainForm::readHostAddress() {
    const QString hostFile = QStringLiteral("qvthost.dat");
    try {
        // A host file that can be read returns at once.
        catalogue_->readHostFile(hostFile);
        return true;
    } catch (const std::exception& failure) {
        platform::showFailure(failure);
    }
    // A file that holds an address but cannot be read is the user's to mend; one that names
    // no server is written from what the user types.
    QFile file(hostFile);
    // An existing file is kept if it cannot be opened or if its first line holds any text. Only a
    // missing file, or one whose first line is blank, is asked for and rewritten.
    if (file.exists() && (!file.open(QIODevice::ReadOnly) || !file.readLine().trimmed().isEmpty()))
        return false;
    file.close();
    // The prompt starts from the scheme alone. After an invalid entry, it starts from what was
    // typed.
    QString address = QStringLiteral("http://");
    for (;;) {
        const std::optional<QString> typed = platform::askForText(
            Rc::ui(Rc::HostAddressTitle()),
            Rc::ui(Rc::HostAddressAsk())
                .arg(QDir::toNativeSeparators(QFileInfo(hostFile).absoluteFilePath())),
            address);
        // Cancelling leaves the program without a server.
        if (!typed)
            return false;
        address = typed->trimmed();
        // Strict parsing plus a host and an http or https scheme. An entry without a scheme or
        // without a host is warned about and asked for again.
        const QUrl url(address, QUrl::StrictMode);
        if (url.isValid() && !url.host().isEmpty() &&
            (url.scheme() == u"http" || url.scheme() == u"https"))
            break;
        platform::showMessage(platform::MessageKind::Warning,
                              Rc::ui(Rc::HostAddressInvalid()).arg(address));
    }
    // The servlet's requests are appended to the address.
    if (!address.endsWith(QLatin1Char('/')))
        address += QLatin1Char('/');
    // Written as one line ending in CR LF, then read back so the protocol uses it. A failure in
    // either step is shown and returns false.
    return platform::runGuarded([&] {
        bookfiles::writeWhole(hostFile, address.toUtf8() + "\r\n");
        catalogue_->readHostFile(hostFile);
    });
}

// Fills the tree from the roots stored in the catalogue, without the server. If none are stored,
// the top node stays childless, and opening it then calls fetchRootsAgain.
void TMainForm::showStoredRoots() {
    TreeView->clear();
    QTreeWidgetItem* top = topNode();
    const QIcon icon = rootIcon();
    for (const CatalogueItem& root : browser_->storedRoots())
        addCategoryNode(top, root, icon);
}

void TMainForm::fetchRootsAgain() {
    // Refused while another catalogue fetch runs.
    if (FNetBusy)
        return;
    try {
        // The user may have put the address file right meanwhile.
        catalogue_->readHostFile();
        setTreeBusy(true);
        FStatusText = Rc::ContentDownloading();
        // roots asks the server. The busy state is cleared on both the success path and the
        // failure path.
        const QList<CatalogueItem> roots = browser_->roots();
        setTreeBusy(false);
        QTreeWidgetItem* top = topNode();
        // Merged rather than rebuilt, so root nodes the server still lists keep their open
        // children.
        syncCategoryNodes(top, roots, rootIcon());
        top->setExpanded(true);
        FStatusText = Rc::ContentRefreshed();
    } catch (const std::exception& failure) {
        setTreeBusy(false);
        FStatusText = platform::fromUnicode(qvt::messageOf(failure));
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // The layout is saved before FormClose, so it is kept even if FormClose fails; the close is
    // accepted either way.
    WindowState state = layout_->capture();
    state.toolBarHidden = ToolBar->isHidden();
    state.statusBarHidden = StatusBar->isHidden();
    WindowStateStore().save(state);
    platform::runGuarded([this] { FormClose(); });
    event->accept();
}

void TMainForm::FormClose() {
    Timer->stop();
    // The mirror stops before the queue shuts down and the entry states are saved.
    if (mirror_)
        mirror_->stop();
    queue_->shutdown();
    SaveEntryStates();
    // From here on ToDisplayText returns bytes unchanged; the book list's sorting keeps its own
    // copy of the converter.
    display_.reset();
    converter_.reset();
}

void TMainForm::startServerWait(ServerWait waiter, qint64 waitMs) {
    // A wait of zero or less ends any countdown. Otherwise the panel shows whole seconds rounded
    // up, so 1500 ms shows 2.
    if (waitMs <= 0) {
        endServerWait();
        return;
    }
    serverWait_ = waiter;
    serverWaitEnd_.setRemainingTime(waitMs);
    FStatusText = retryWaitText((waitMs + 999) / 1000);
}

void TMainForm::endServerWait() {
    serverWait_ = ServerWait::None;
    // The panel is cleared only while it still shows a countdown, so a message that replaced it
    // stays.
    if (FStatusText.startsWith(Rc::NetRetryWait1()))
        FStatusText.clear();
}

void TMainForm::countDownServerWait() {
    if (serverWait_ == ServerWait::None)
        return;
    // Another text took the panel: the wait is no longer what it says.
    if (!FStatusText.startsWith(Rc::NetRetryWait1())) {
        serverWait_ = ServerWait::None;
        return;
    }
    // The wait ends early once its owner has stopped: the download for a Download wait, the mirror
    // for a Mirror wait.
    const bool waiterGone =
        serverWait_ == ServerWait::Download ? !downloadRunning() : !(mirror_ && mirror_->running());
    // Rounded up, so 400 ms left still shows 1 second; 0 or less ends the wait.
    const qint64 seconds = (serverWaitEnd_.remainingTime() + 999) / 1000;
    if (waiterGone || seconds <= 0)
        endServerWait();
    else
        FStatusText = retryWaitText(seconds);
}

void TMainForm::TimerTimer() {
    // The panels change only here, every 500 ms, so a message set elsewhere shows up after at most
    // that delay. The countdown runs first, so its new text appears in the same tick.
    countDownServerWait();
    showInPanel(*StatusPanel1, platform::toUnicode(FInfoText));
    showInPanel(*StatusPanel0, platform::toUnicode(FStatusText));
    showLimits();
}

void TMainForm::showLimits() {
    // The limits come from the options' live settings and are read fresh on each tick.
    const std::shared_ptr<TransferLimits>& limits = forms_.OptionForm->settings().LiveLimits;
    QString text;
    // Only while something is held back: a limit that nothing meets says nothing.
    if (limits && (downloadRunning() || (mirror_ && mirror_->running())))
        text = TransferLimits::statusText(limits->status(), limits->now());
    if (LimitPanel->text() != text)
        LimitPanel->setText(text);
    LimitPanel->setVisible(!text.isEmpty());
}

void TMainForm::showInPanel(QLabel& panel, const QString& text) {
    // A text longer than its panel ends in an ellipsis and shows whole where the pointer rests.
    const QString shown =
        panel.fontMetrics().elidedText(text, Qt::ElideRight, panel.contentsRect().width());
    panel.setText(shown);
    panel.setToolTip(shown == text ? QString() : text);
}

bool TMainForm::tipsShown() const {
    return MyShowTip->isChecked();
}

// ---- Commands of the window ------------------------------------------------------------

void TMainForm::MyExitExecute() {
    // Asks only while a download runs; answering No keeps the window open.
    if (downloadRunning() &&
        platform::showMessage(platform::MessageKind::Warning, Rc::ui(Rc::ExitConfirm()),
                              platform::MessageButtons::YesNo) == platform::MessageAnswer::No)
        return;
    // close goes through closeEvent, which saves the layout and stops everything.
    close();
}

void TMainForm::MySetupExecute() {
    // The options cannot change under a running download; the user is told to stop it first.
    if (downloadRunning()) {
        platform::showMessage(platform::MessageKind::Warning, Rc::ui(Rc::StrFirstStopThenSetup()));
        return;
    }
    forms_.OptionForm->exec();
}

void TMainForm::MyAboutExecute() {
    forms_.AboutBox->exec();
}

void TMainForm::MyShowToolBarExecute() {
    ToolBar->setVisible(!ToolBar->isVisible());
}

void TMainForm::MyShowStatusBarExecute() {
    StatusBar->setVisible(!StatusBar->isVisible());
}

void TMainForm::MyShowTipExecute() {
    // The action's own toggle has already inverted the mark when triggered from a menu.
    const bool show = MyShowTip->isChecked();
    TreeView->setToolTip(show ? TreeHint : QString());
    TreeView->setStatusTip(show ? TreeHint : QString());
    ListViewDownload->setToolTip(show ? DownloadListHint : QString());
    ListViewDownload->setStatusTip(show ? DownloadListHint : QString());
    ListViewBook->setToolTip(show ? BookListHint : QString());
    ListViewBook->setStatusTip(show ? BookListHint : QString());
}

QString TMainForm::manualFile() {
    // Installed beside the program's share folder, or anywhere the desktop keeps data; a build
    // keeps a copy in its own share folder.
    const QString name = QStringLiteral("qvtdownload/manual/index.html");
    // The path is relative to the program's folder, for an install layout with share beside bin.
    const QString beside =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/") + name);
    // The canonical path resolves the '..' so that the opened file has a plain path.
    if (QFileInfo::exists(beside))
        return QFileInfo(beside).canonicalFilePath();
    // An empty result means no manual was found, and it is reported below.
    return QStandardPaths::locate(QStandardPaths::GenericDataLocation, name);
}

void TMainForm::MyHelpExecute() {
    // A help file in the current folder, as the program has always looked for it, comes first.
    if (QFileInfo::exists(QStringLiteral("qvthelp.chm"))) {
#ifdef Q_OS_WIN
        // On Windows the help viewer program opens the file; elsewhere the desktop's handler for
        // the file does.
        platform::startProgram(QStringLiteral("hh"), {QStringLiteral("qvthelp.chm")});
#else
        platform::shellOpen(QStringLiteral("qvthelp.chm"));
#endif
        return;
    }
    const QString manual = manualFile();
    if (manual.isEmpty()) {
        platform::showMessage(platform::MessageKind::Information,
                              Rc::ui(Rc::HelpMissing()).arg(QStringLiteral("index.html")));
        return;
    }
    platform::shellOpen(manual);
}

void TMainForm::MyRunReaderExecute() {
#ifdef Q_OS_WIN
    const QString reader = QStringLiteral("lectio.exe");
#else
    const QString reader = QStringLiteral("lectio");
#endif
    // A false result from startProgram is reported along with the name that was tried.
    if (!platform::startProgram(reader))
        platform::showMessage(platform::MessageKind::Information,
                              Rc::ui(Rc::ReaderMissing()).arg(reader));
}

QString TMainForm::homePageFor(unsigned codePage) {
    // Only the simplified Chinese code page gets the first page; every other code page gets the
    // second.
    return codePage == platform::SimplifiedChinese
               ? QStringLiteral("https://qvtdownload.example.org/zh-cn/")
               : QStringLiteral("https://qvtdownload.example.org/zh-tw/");
}

void TMainForm::MyHomePageExecute() {
    platform::shellOpen(homePageFor(FCodePage));
}

void TMainForm::PopupMenu1Popup() {
    // Runs before the menu opens, and also before the Delete key's command, so the enabled states
    // follow the current selection. The first selected book in row order is the one that counts.
    const bool selected = selectedEntry() >= 0;
    MySetNotDL->setEnabled(selected);
    MySetDL->setEnabled(selected);
    MyDelete->setEnabled(selected);
    // Enabled only for a folder that exists on disk.
    MyOpenFolder->setEnabled(!selectedFolder().isEmpty());
    MyVerifyBook->setEnabled(checks_->canCheck(selectedEntry()));
}

void TMainForm::PopupMenu2Popup() {
    QTreeWidgetItem* const node = TreeView->currentItem();
    MyRefresh->setEnabled(node != nullptr);
    // The top node has no category of its own to update.
    MyUpdateCategory->setEnabled(node && node != TreeView->topLevelItem(0));
}

// ---- Catalogue tree and book list ------------------------------------------------------

void TMainForm::BuildCatalogueTree() {
    // Throws if the server cannot give the roots. Because this happens before the tree is cleared,
    // the caller can fall back to the stored roots.
    const QList<CatalogueItem> roots = browser_->roots();
    TreeView->clear();
    QTreeWidgetItem* top = topNode();
    const QIcon icon = rootIcon();
    for (const CatalogueItem& root : roots)
        addCategoryNode(top, root, icon);
    // The tree is left collapsed at start.
    top->setExpanded(false);
}

QTreeWidgetItem* TMainForm::topNode() {
    // Returns the first top-level item, and creates it with record ID 0 when the tree is empty.
    if (QTreeWidgetItem* top = TreeView->topLevelItem(0))
        return top;
    auto* top = new QTreeWidgetItem(TreeView, {Rc::ui(Rc::StrLibContent())});
    top->setIcon(0, iconPair(QStringLiteral("library.svg"), QString()));
    top->setData(0, RecordIdRole, 0);
    return top;
}

QTreeWidgetItem* TMainForm::nodeOf(qint32 id) const {
    // A linear walk over every node that skips the top node, whose ID is 0. It returns the first
    // category node with the ID, or null.
    for (QTreeWidgetItemIterator it(TreeView); *it; ++it)
        if ((*it)->parent() && recordIdOf(*it) == id)
            return *it;
    return nullptr;
}

void TMainForm::addCategoryNode(QTreeWidgetItem* parent, const CatalogueItem& category,
                                const QIcon& icon) {
    auto* node = new QTreeWidgetItem(parent);
    setCategoryNode(*node, category);
    node->setIcon(0, icon);
}

void TMainForm::setCategoryNode(QTreeWidgetItem& node, const CatalogueItem& category) const {
    // The catalogue name goes through the display conversion first, so the tree text and the
    // stored bytes both come from the converted form.
    const QByteArray shown = ToDisplayText(category.itemName);
    node.setText(0, platform::toUnicode(shown));
    node.setData(0, RecordIdRole, category.id);
    // The shown name, as bytes, becomes the ParentName of the category's children.
    node.setData(0, CaptionBytesRole, shown);
}

void TMainForm::syncCategoryNodes(QTreeWidgetItem* parent, const QList<CatalogueItem>& categories,
                                  const QIcon& icon) {
    // A node stays for the category of its ID or, as a refresh gives each category a new
    // record, for the first one of its name.
    QList<QTreeWidgetItem*> existing;
    for (int i = 0; i < parent->childCount(); ++i)
        existing.append(parent->child(i));
    // kept[i] is the existing node reused for categories[i], and claimed stops one node from
    // serving two categories.
    QList<QTreeWidgetItem*> kept(categories.size(), nullptr);
    QSet<QTreeWidgetItem*> claimed;
    // The first pass matches nodes by record ID.
    for (qsizetype i = 0; i < categories.size(); ++i) {
        for (QTreeWidgetItem* node : std::as_const(existing)) {
            if (recordIdOf(node) == categories[i].id && !claimed.contains(node)) {
                kept[i] = node;
                claimed.insert(node);
                break;
            }
        }
    }
    // The second pass gives each remaining category the first unclaimed node with the same shown
    // name. A category read again under a new ID therefore keeps its node and its open children.
    for (qsizetype i = 0; i < categories.size(); ++i) {
        if (kept[i])
            continue;
        const QByteArray shown = ToDisplayText(categories[i].itemName);
        for (QTreeWidgetItem* node : std::as_const(existing)) {
            if (!claimed.contains(node) && node->data(0, CaptionBytesRole).toByteArray() == shown) {
                kept[i] = node;
                claimed.insert(node);
                break;
            }
        }
    }

    // The current item and the top visible item are held so that deletions do not leave them
    // dangling; one inside a deleted node falls back to the parent.
    QTreeWidgetItem* current = TreeView->currentItem();
    QTreeWidgetItem* anchor = TreeView->itemAt(QPoint(0, 0));
    for (QTreeWidgetItem* node : std::as_const(existing)) {
        if (claimed.contains(node))
            continue;
        if (isWithin(current, node))
            current = parent;
        if (isWithin(anchor, node))
            anchor = parent;
        // Deleting a node also deletes its subtree.
        delete node;
    }
    // Each node is placed at its category's row in turn, so after this loop the children follow
    // the categories' order.
    for (qsizetype i = 0; i < categories.size(); ++i) {
        QTreeWidgetItem* node = kept[i];
        const int row = int(i);
        if (!node) {
            node = new QTreeWidgetItem;
            node->setIcon(0, icon);
            parent->insertChild(row, node);
        } else if (parent->child(row) != node) {
            // A server that changed the order: the node moves with what is open below it.
            QList<QTreeWidgetItem*> expanded;
            // The iterator goes on past the node's subtree into the later siblings, so the
            // isWithin test stops it at the subtree's end.
            for (QTreeWidgetItemIterator it(node); *it && isWithin(*it, node); ++it)
                if ((*it)->isExpanded())
                    expanded.append(*it);
            // The nodes found open above are opened again after the move.
            parent->insertChild(row, parent->takeChild(parent->indexOfChild(node)));
            for (QTreeWidgetItem* item : std::as_const(expanded))
                item->setExpanded(true);
        }
        // The book list follows its category to the new record ID, so mirror updates of that
        // category still refill it. A value of 0 marks a search result and is left alone.
        if (recordIdOf(node) == shownBooksOf_ && shownBooksOf_ != 0)
            shownBooksOf_ = categories[i].id;
        setCategoryNode(*node, categories[i]);
    }
    // Restored only when the deletions moved it.
    if (current && TreeView->currentItem() != current)
        TreeView->setCurrentItem(current);
    // Keeps the same node at the top of the view after the tree has changed.
    if (anchor)
        TreeView->scrollToItem(anchor, QAbstractItemView::PositionAtTop);
}

void TMainForm::setTreeBusy(bool busy) {
    // FNetBusy blocks other tree fetches. The cursor shows waiting during a fetch, busy while only
    // the mirror runs, and normal otherwise.
    FNetBusy = busy;
    if (busy)
        TreeView->setCursor(Qt::WaitCursor);
    else if (mirror_ && mirror_->running())
        TreeView->setCursor(Qt::BusyCursor);
    else
        TreeView->unsetCursor();
}

void TMainForm::openCategory(QTreeWidgetItem* node, bool refresh) {
    // The top node opens only when the root categories could not be had at start.
    if (node && node == TreeView->topLevelItem(0) && node->childCount() == 0)
        return fetchRootsAgain();
    if (FNetBusy || !node || node == TreeView->topLevelItem(0))
        return;
    // The catalogue update asks the server right now: a refresh could not fetch.
    if (refresh && catalogue_->busy()) {
        FStatusText = Rc::NetBusy();
        return;
    }
    // A refresh that fails changes nothing, also in the tree.
    if (!refresh)
        qDeleteAll(node->takeChildren());
    // The shown name, not the catalogue name, goes to the browser along with the ID.
    const qint32 id = node->data(0, RecordIdRole).toInt();
    const QByteArray shownName = node->data(0, CaptionBytesRole).toByteArray();
    try {
        // Handed to the browser, which decides when to call it; the busy state is cleared after
        // open returns, whatever the result.
        const auto beforeFetch = [this] {
            setTreeBusy(true);
            FStatusText = Rc::ContentDownloading();
        };
        const CatalogueBrowser::Opened opened = browser_->open(id, shownName, refresh, beforeFetch);
        setTreeBusy(false);
        // A refresh removes the old children only now that the fetch has succeeded.
        if (refresh)
            qDeleteAll(node->takeChildren());
        // A category the browser did not find leaves the node empty.
        if (!opened.found)
            return;
        ShowCategory(opened.kind, node, opened.children);
        FStatusText = Rc::ContentRefreshed();
    } catch (const std::exception& failure) {
        setTreeBusy(false);
        FStatusText = platform::fromUnicode(qvt::messageOf(failure));
    }
}

void TMainForm::TreeViewDblClick() {
    openCategory(TreeView->currentItem(), false);
}

void TMainForm::MyRefreshExecute() {
    openCategory(TreeView->currentItem(), true);
}

void TMainForm::ShowCategory(qint64 kind, QTreeWidgetItem* node,
                             const QList<CatalogueItem>& children) {
    // A kind of 2 sends the children to the book list and gives the node no children; any other
    // kind adds them as child nodes.
    if (kind == 2) {
        showBooksOf(recordIdOf(node), children);
        return;
    }
    const QIcon icon = categoryIcon();
    for (const CatalogueItem& child : children)
        addCategoryNode(node, child, icon);
    // OpenedRole lets showFetchedChildren merge later mirror results into this node.
    node->setData(0, OpenedRole, true);
    node->setExpanded(true);
}

void TMainForm::showBooksOf(qint32 categoryId, const QList<CatalogueItem>& books) {
    showBooks(books);
    // Records which category the book list shows, so that mirror updates of that category refill
    // it.
    shownBooksOf_ = categoryId;
    FInfoText =
        Rc::Main_BookListLeft() + QByteArray::number(books.size()) + Rc::Main_BookListRight();
}

void TMainForm::showBooks(const QList<CatalogueItem>& books) {
    bookList_->setBooks(books);
}

void TMainForm::sizeDownloadColumns() {
    downloadWidths_->fit();
}

void TMainForm::sortBooks() {
    const QHeaderView* header = ListViewBook->header();
    bookList_->sort(header->sortIndicatorSection(), header->sortIndicatorOrder());
}

void TMainForm::addSelectedBooks() {
    // In the list's order, as the user sees them.
    QList<int> chosen;
    // Two ranges can cover the same row, hence the sort and the removal of duplicates below.
    for (const QItemSelectionRange& range : ListViewBook->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            chosen.append(row);
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    QList<qint32> ids;
    ids.reserve(chosen.size());
    for (const int row : std::as_const(chosen))
        ids.append(bookList_->recordId(row));
    // Every book goes through the double click's own rule; a box it repeats is shown once.
    const platform::OnceMessages once;
    for (const qint32 id : std::as_const(ids))
        queue_->addBook(id);
    // Once for all: fitting the columns measures the rows the list shows.
    if (!ids.isEmpty())
        sizeDownloadColumns();
}

void TMainForm::MyStopNetExecute() {
    // Stops both the mirror's walk and any catalogue request; the download queue keeps running.
    if (mirror_)
        mirror_->stop();
    if (catalogue_)
        catalogue_->StopNet();
}

// ---- Catalogue mirror ------------------------------------------------------------------

void TMainForm::MyUpdateCatalogueExecute() {
    // No starting category and no refresh: the walk covers the whole catalogue.
    startMirror(std::nullopt, false);
}

void TMainForm::MyUpdateCategoryExecute() {
    QTreeWidgetItem* const node = TreeView->currentItem();
    // Starts from the current category in refresh mode, so mirrorFinished then removes the nodes
    // the catalogue no longer holds.
    if (node && node != TreeView->topLevelItem(0))
        startMirror(recordIdOf(node), true);
}

void TMainForm::startMirror(std::optional<qint32> from, bool refresh) {
    // One catalogue fetch at a time, as for a double-click.
    if (FNetBusy || !mirror_ || mirror_->running())
        return;
    // A stored value out of range stops the walk before it starts; it is never replaced.
    if (const std::optional<QString> refusal =
            mirrorLink_->startMirror(forms_.OptionForm->settings(), from, refresh)) {
        FStatusText = platform::fromUnicode(*refusal);
        return;
    }
    // Kept for mirrorFinished, which prunes the tree only after a refresh.
    mirrorRefreshing_ = refresh;
    // Busy, not waiting: the window takes commands all the while, and the tree opens
    // categories between two of the update's requests.
    TreeView->setCursor(Qt::BusyCursor);
    FStatusText = Rc::MirrorStarting();
}

void TMainForm::showFetchedChildren(qint32 categoryId) {
    // ID 0 stands for the root categories, which are merged under the top node.
    if (categoryId == 0) {
        syncCategoryNodes(topNode(), browser_->storedRoots(), rootIcon());
        return;
    }
    // The book list is refilled only when it shows this category.
    if (categoryId == shownBooksOf_)
        showBooksOf(categoryId, browser_->children(categoryId));
    QTreeWidgetItem* const node = nodeOf(categoryId);
    // Only opened nodes take new children; a node that was never opened fetches its children when
    // it is opened.
    if (node && node->data(0, OpenedRole).toBool())
        syncCategoryNodes(node, browser_->children(categoryId), categoryIcon());
}

void TMainForm::mirrorFinished(CatalogueMirror::Outcome outcome, const QString& message) {
    // A tree fetch that is still running keeps its wait cursor.
    if (!FNetBusy)
        TreeView->unsetCursor();
    FStatusText = mirrorstatus::endText(outcome, mirror_->progress(), message);
    if (mirrorRefreshing_)
        removeStaleNodes();
}

void TMainForm::removeStaleNodes() {
    // Walks the tree depth first. A node whose record the table no longer contains is queued for
    // removal with its subtree, and the walk does not go into it.
    QTreeWidgetItem* const top = TreeView->topLevelItem(0);
    if (!top)
        return;
    QList<QTreeWidgetItem*> stale;
    QList<QTreeWidgetItem*> pending{top};
    while (!pending.isEmpty()) {
        const QTreeWidgetItem* node = pending.takeLast();
        for (int i = 0; i < node->childCount(); ++i) {
            QTreeWidgetItem* child = node->child(i);
            (Table->Contains(recordIdOf(child)) ? pending : stale).append(child);
        }
    }
    // The current item moves up to the parent of the removed node it lies in.
    QTreeWidgetItem* current = TreeView->currentItem();
    for (QTreeWidgetItem* node : std::as_const(stale))
        if (isWithin(current, node))
            current = node->parent();
    // The stale nodes never lie inside one another, since the walk does not descend into them, so
    // each is deleted exactly once.
    qDeleteAll(stale);
    if (current && TreeView->currentItem() != current)
        TreeView->setCurrentItem(current);
}

void TMainForm::MyLocalSearchExecute() {
    if (forms_.LocalSearchForm->exec() != QDialog::Accepted)
        return;
    QByteArray title = platform::fromUnicode(forms_.LocalSearchForm->BookName());
    QByteArray author = platform::fromUnicode(forms_.LocalSearchForm->Author());
    // The typed texts are converted back to the catalogue's form, so they compare with the stored
    // names.
    if (display_) {
        title = display_->toCatalogueText(title);
        author = display_->toCatalogueText(author);
    }
    // Method 1 matches anywhere in the name; any other value matches at the start.
    const auto method = forms_.LocalSearchForm->Method() == 1 ? LocalSearch::MatchAnywhere
                                                              : LocalSearch::PrefixMatch;
    // A false result leaves the book list as it was.
    if (!search_->select(title, author, method))
        return;
    const QList<CatalogueItem> found = browser_->selectedRecords();
    search_->finish();
    showBooks(found);
    // 0 means the book list shows no category, so no mirror update refills it.
    shownBooksOf_ = 0;
    FInfoText =
        Rc::Main_LSCompletedLeft() + QByteArray::number(found.size()) + Rc::Main_LSCompletedRight();
}

// ---- Download queue --------------------------------------------------------------------

int TMainForm::selectedEntry() const {
    // The queue row of the first selected book in row order, or -1 when nothing is selected.
    const QList<qint32> books = selectedBooks();
    return books.isEmpty() ? -1 : queue_->rowOfBook(books.first());
}

QList<qint32> TMainForm::selectedBooks() const {
    // Returns record IDs rather than rows, so commands that remove or move entries while looping
    // still find each book.
    const QItemSelectionModel* selection = ListViewDownload->selectionModel();
    if (!selection)
        return {};
    QModelIndexList rows = selection->selectedRows();
    // Sorted by row, so the commands act from the top of the list down.
    std::sort(rows.begin(), rows.end());
    QList<qint32> books;
    for (const QModelIndex& row : rows)
        books << row.data(DownloadListModel::RecordIdRole).toInt();
    return books;
}

QString TMainForm::selectedFolder() const {
    const int row = selectedEntry();
    if (row < 0)
        return {};
    const QString folder = queue_->entry(row).folder;
    // Empty unless the entry names a folder that exists.
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void TMainForm::showSelectedReason() {
    const QModelIndex current = ListViewDownload->currentIndex();
    // The state column's tooltip holds the reason; an empty reason leaves the panel as it is.
    const QString reason =
        current.isValid()
            ? current.siblingAtColumn(DownloadListModel::ColState).data(Qt::ToolTipRole).toString()
            : QString();
    if (reason.isEmpty())
        return;
    // In the left status text, which keeps it until the next catalogue action; the book's
    // progress stays in view on the right, and the tooltip has the reason whole.
    const QString title = current.siblingAtColumn(DownloadListModel::ColTitle).data().toString();
    FStatusText = platform::fromUnicode(QStringLiteral("《%1》%2").arg(title, reason));
}

void TMainForm::RefillDownloadList() {
    // The queue is reloaded, then the columns are fitted to the rows it now shows.
    queue_->refill();
    sizeDownloadColumns();
}

void TMainForm::ListViewBookDblClick() {
    // Adds only the current book, then fits the columns to the longer list.
    if (const QModelIndex book = ListViewBook->currentIndex(); book.isValid()) {
        queue_->addBook(bookList_->recordId(book.row()));
        sizeDownloadColumns();
    }
}

void TMainForm::StartNextEntry() {
    queue_->startNext();
}

void TMainForm::MyStartDLExecute() {
    queue_->start();
}

void TMainForm::MySigleDLExecute() {
    queue_->startSingle(selectedEntry());
}

void TMainForm::OnDownloadProgress(quint32 pages) {
    queue_->onDownloadProgress(pages);
}

void TMainForm::OnDownloadState(quint32 state) {
    queue_->onDownloadState(state);
}

void TMainForm::MyStopDLExecute() {
    queue_->stop();
}

void TMainForm::MySetNotDLExecute() {
    // Each book's row is looked up again for each call, after any change the previous call made.
    for (const qint32 book : selectedBooks())
        queue_->hold(queue_->rowOfBook(book));
}

void TMainForm::MySetDLExecute() {
    for (const qint32 book : selectedBooks())
        queue_->release(queue_->rowOfBook(book));
}

void TMainForm::MyDeleteExecute() {
    // Rows shift after each removal, so each book's row is looked up just before its own call.
    for (const qint32 book : selectedBooks())
        queue_->remove(queue_->rowOfBook(book));
}

void TMainForm::MyOpenFolderExecute() {
    if (const QString folder = selectedFolder(); !folder.isEmpty())
        desktop_->openFolder(folder);
}

void TMainForm::MyVerifyBookExecute() {
    checks_->start(selectedEntry());
}

void TMainForm::ListViewDownloadDblClick(const QModelIndex& index) {
    // Only a completed entry opens its folder; a double click on any other entry does nothing.
    if (!index.isValid() || queue_->entry(index.row()).state != Rc::StateCompleted())
        return;
    const QString folder = queue_->entry(index.row()).folder;
    if (QFileInfo(folder).isDir())
        desktop_->openFolder(folder);
}

void TMainForm::RemoveEntry(int row) {
    queue_->removeEntry(row);
}

void TMainForm::MyDeleteAllDoneExecute() {
    queue_->removeAllDone();
}

void TMainForm::SaveEntryStates() {
    // Catalogue requests are stopped before the queue writes the entry states.
    if (catalogue_)
        catalogue_->StopNet();
    queue_->saveEntryStates();
}

// ---- Direct download -------------------------------------------------------------------

void TMainForm::MyDirectStartDLExecute() {
    // The dialog opens only when the queue does not refuse.
    if (queue_->refuseWhileRunning())
        return;
    TDirectDownloadForm& dialog = *forms_.DirectDownloadForm;
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The dialog's first page address and book name start the direct download.
    queue_->startDirect(dialog.FirstAddress, dialog.BookName);
}

void TMainForm::MyDirectStopDLExecute() {
    queue_->stopDirect();
}
