#include "app/TMainForm.h"

#include "app/ColumnWidths.h"
#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "catalogue/LocalSearch.h"
#include "catalogue/TLocalSearchForm.h"
#include "controls/FormFont.h"
#include "convert/DisplayConversion.h"
#include "convert/TZQGBBIG5.h"
#include "dialogs/TAboutBox.h"
#include "download/TDirectDownloadForm.h"
#include "download/TSingleDownload.h"
#include "net/THttpCli.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/ProgramStart.h"
#include "platform/ShellOpen.h"
#include "settings/TOptionForm.h"
#include "texts/Rc.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int RecordIdRole = Qt::UserRole;
constexpr int CaptionBytesRole = Qt::UserRole + 1;
constexpr int StateBytesRole = Qt::UserRole + 2;
constexpr int AddressBytesRole = Qt::UserRole + 3;

const QString TreeHint = QStringLiteral(
    "双击鼠标打开当前目录,"
    "右击鼠标刷新当前目录。如果长时间网络没有反映，请右击鼠标停止网络请求，然后重试!");
const QString DownloadListHint = QStringLiteral("右击鼠标显示菜单。");
const QString BookListHint = QStringLiteral("双击鼠标加入待下载列表");

QIcon iconPair(const QString& normal, const QString& selected) {
    QIcon icon(QStringLiteral(":/icons/") + normal);
    if (!selected.isEmpty())
        icon.addFile(QStringLiteral(":/icons/") + selected, QSize(), QIcon::Selected);
    return icon;
}

// The images of the download list, by the indexes the queue uses.
QIcon downloadStateIcon(int index) {
    switch (index) {
    case 1:
        return QIcon(QStringLiteral(":/icons/state-held.svg"));
    case 3:
        return QIcon(QStringLiteral(":/icons/state-downloading.svg"));
    case 6:
        return QIcon(QStringLiteral(":/icons/state-done.svg"));
    default:
        return QIcon(QStringLiteral(":/icons/state-waiting.svg"));
    }
}

int imageIndexOfState(const QByteArray& state) {
    if (state == Rc::StateCompleted())
        return 6;
    if (state == Rc::StateNotDL())
        return 1;
    if (state == Rc::StateDownloading())
        return 3;
    return 4;
}

QByteArray entryCaption(const QTreeWidgetItem* entry) {
    return entry->data(TMainForm::ColTitle, CaptionBytesRole).toByteArray();
}

QByteArray entryState(const QTreeWidgetItem* entry) {
    return entry->data(TMainForm::ColState, StateBytesRole).toByteArray();
}

qint32 entryRecordId(const QTreeWidgetItem* entry) {
    return entry->data(TMainForm::ColTitle, RecordIdRole).toInt();
}

} // namespace

QTreeWidgetItem* TMainForm::directDownloadMarker() {
    // An item that is never put into a list, so no entry can compare equal to it.
    static QTreeWidgetItem marker;
    return &marker;
}

TMainForm::TMainForm(const QString& catalogueFile, QWidget* parent)
    : QMainWindow(parent)
    , Table(std::make_unique<CatalogueTable>(catalogueFile)) {
    setWindowTitle(QStringLiteral("澄阅图书下载系统"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/program.svg")));
    resize(642, 375);
    setFont(formFont());

    createActions();
    createControls();
    createMenus();

    Timer = new QTimer(this);
    Timer->setInterval(500);
    connect(Timer, &QTimer::timeout, this, &TMainForm::TimerTimer);

    chainTimer_ = new QTimer(this);
    chainTimer_->setSingleShot(true);
    chainTimer_->setInterval(500);
    connect(chainTimer_, &QTimer::timeout, this, [this] {
        // Another download may have been started by hand during the wait.
        if (downloadRunning())
            return;
        // A dialog opened during the wait comes first, the options above all: settings must not
        // change under a running book. The wait used to block the window instead.
        if (QApplication::activeModalWidget()) {
            chainTimer_->start();
            return;
        }
        platform::runGuarded([this] { StartNextEntry(); });
    });

    autosaveTimer_ = new QTimer(this);
    autosaveTimer_->setSingleShot(true);
    autosaveTimer_->setInterval(AutosaveDelayMs);
    connect(autosaveTimer_, &QTimer::timeout, this, &TMainForm::SaveCatalogueNow);

    Table->Open();
    Table->setChangeListener([this] { scheduleAutosave(); });
    search_ = std::make_unique<LocalSearch>(*Table);
    converter_ = std::make_unique<TZQGBBIG5>();
    FCodePage = platform::systemCodePage();
    display_ = std::make_unique<DisplayConversion>(*converter_, FCodePage);
}

TMainForm::~TMainForm() {
    autosaveTimer_->stop();
    if (Table->Active()) {
        try {
            Table->Close();
        } catch (const std::exception& failure) {
            platform::showFailure(failure);
        }
    }
}

void TMainForm::attach(const Collaborators& collaborators) {
    forms_ = collaborators;
    catalogue_ = std::make_unique<CatalogueProtocol>(*Table, forms_.OptionForm->settings());
    catalogue_->setStatusSink([this](const QByteArray& text) { FStatusText = text; });
    browser_ = std::make_unique<CatalogueBrowser>(*Table, *catalogue_);
}

QByteArray TMainForm::ToDisplayText(const QByteArray& text) const {
    return display_ ? display_->toDisplayText(text) : text;
}

void TMainForm::createActions() {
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
    };
    for (const ActionDefinition& definition : definitions) {
        const QString caption = QString::fromUtf16(definition.caption);
        auto* action = new QAction(caption, this);
        const QString hint = definition.hintIsCaption ? caption : QString();
        // An action without a hint shows no tooltip either: a single space keeps Qt from
        // falling back to the caption.
        action->setToolTip(hint.isEmpty() ? QStringLiteral(" ") : hint);
        action->setStatusTip(hint);
        if (!definition.shortcut.isEmpty())
            action->setShortcut(definition.shortcut);
        if (definition.icon)
            action->setIcon(QIcon(QStringLiteral(":/icons/") + QLatin1String(definition.icon)));
        const auto handler = definition.handler;
        connect(action, &QAction::triggered, this,
                [this, handler] { platform::runGuarded([this, handler] { (this->*handler)(); }); });
        *definition.action = action;
    }
    MyShowTip->setCheckable(true);
    MyShowTip->setChecked(true);
}

void TMainForm::createControls() {
    ToolBar = new QToolBar(this);
    ToolBar->setMovable(false);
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
    TreeView->setExpandsOnDoubleClick(false);

    Panel1 = new QWidget(Splitter1);
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    Splitter2 = new QSplitter(Qt::Vertical, Panel1);
    Splitter2->setHandleWidth(5);
    Splitter2->setChildrenCollapsible(false);
    panelLayout->addWidget(Splitter2);

    ListViewDownload = new QTreeWidget(Splitter2);
    ListViewDownload->setRootIsDecorated(false);
    ListViewDownload->setUniformRowHeights(true);
    ListViewDownload->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewDownload->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewDownload->setFont(formFont());
    ListViewDownload->setContextMenuPolicy(Qt::CustomContextMenu);
    ListViewDownload->setHeaderLabels({QStringLiteral("书名"), QStringLiteral("作者"),
                                       QStringLiteral("正文页数"), QStringLiteral("下载页数"),
                                       QStringLiteral("线程"), QStringLiteral("状态"),
                                       QStringLiteral("下载地址")});
    ListViewDownload->header()->setStretchLastSection(false);
    ListViewDownload->header()->setSectionResizeMode(QHeaderView::Interactive);
    ListViewDownload->installEventFilter(this);
    ListViewDownload->viewport()->installEventFilter(this);

    ListViewBook = new QTreeWidget(Splitter2);
    ListViewBook->setRootIsDecorated(false);
    ListViewBook->setUniformRowHeights(true);
    ListViewBook->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewBook->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewBook->setFont(formFont());
    ListViewBook->setContextMenuPolicy(Qt::CustomContextMenu);
    ListViewBook->setHeaderLabels(
        {QStringLiteral("书名"), QStringLiteral("作者"), QStringLiteral("页数")});
    ListViewBook->header()->setStretchLastSection(false);
    ListViewBook->viewport()->installEventFilter(this);

    Splitter2->addWidget(ListViewDownload);
    Splitter2->addWidget(ListViewBook);
    Splitter2->setSizes({120, 200});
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
    StatusBar->setFixedHeight(22);
    StatusBar->setSizeGripEnabled(true);
    StatusPanel0 = new QLabel(StatusBar);
    StatusPanel0->setFixedWidth(350);
    StatusPanel1 = new QLabel(StatusBar);
    StatusPanel1->setMinimumWidth(50);
    StatusBar->addWidget(StatusPanel0, 0);
    StatusBar->addWidget(StatusPanel1, 1);
    setStatusBar(StatusBar);

    connect(TreeView, &QTreeWidget::itemDoubleClicked, this,
            [this] { platform::runGuarded([this] { TreeViewDblClick(); }); });
    connect(ListViewBook, &QTreeWidget::itemDoubleClicked, this,
            [this] { platform::runGuarded([this] { ListViewBookDblClick(); }); });
}

void TMainForm::createMenus() {
    QMenuBar* bar = menuBar();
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
    addMenu(QStringLiteral("【选项】"), {MySetup, nullptr, MyStopNet, nullptr, MyLocalSearch});
    addMenu(QStringLiteral("【阅读图书】"), {MyRunReader});
    addMenu(QStringLiteral("【帮助】"), {MyHelp, nullptr, MyAbout, nullptr, MyHomePage});

    PopupMenu1 = new QMenu(this);
    for (QAction* action :
         {MyStartDL, MyStopDL, static_cast<QAction*>(nullptr), MySigleDL,
          static_cast<QAction*>(nullptr), MySetNotDL, MySetDL, static_cast<QAction*>(nullptr),
          MyDelete, static_cast<QAction*>(nullptr), MyDeleteAllDone}) {
        if (action)
            PopupMenu1->addAction(action);
        else
            PopupMenu1->addSeparator();
    }
    PopupMenu2 = new QMenu(this);
    PopupMenu2->addAction(MyRefresh);
    PopupMenu2->addAction(MyStopNet);
    PopupMenu2->addSeparator();
    PopupMenu2->addAction(MyLocalSearch);
    PopupMenu2->addSeparator();
    PopupMenu2->addAction(MyShowTip);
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
    connect(ListViewBook, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        PopupMenu2->popup(ListViewBook->viewport()->mapToGlobal(at));
    });
}

bool TMainForm::event(QEvent* event) {
    switch (static_cast<int>(event->type())) {
    case WM_DLPROGRESS:
        OnDownloadProgress(quint32(static_cast<TDownloadEvent*>(event)->wParam()));
        return true;
    case WM_DLSTATE:
        OnDownloadState(quint32(static_cast<TDownloadEvent*>(event)->wParam()));
        return true;
    case WM_DLWAIT: {
        // The left panel: the right one keeps the book's progress.
        const quintptr seconds = static_cast<TDownloadEvent*>(event)->wParam();
        if (seconds > 0)
            FStatusText =
                Rc::NetRetryWait1() + QByteArray::number(quint64(seconds)) + Rc::NetRetryWait2();
        else if (FStatusText.startsWith(Rc::NetRetryWait1()))
            FStatusText.clear();
        return true;
    }
    case QEvent::StatusTip:
        // Hints go to the first panel until the next timer tick overwrites them.
        StatusPanel0->setText(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    default:
        break;
    }
    return QMainWindow::event(event);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // ListViewDownloadKeyPress: the character 16 deletes; Ctrl+P usually reaches the start
    // command's shortcut first.
    if (event->type() == QEvent::Resize) {
        if (watched == ListViewBook->viewport())
            sizeBookColumns();
        else if (watched == ListViewDownload->viewport())
            sizeDownloadColumns();
    }
    if (watched == ListViewDownload && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->text() == QChar(16)) {
        MyDelete->trigger();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shown_)
        return;
    shown_ = true;
    // Run from the event loop, so a failure is shown and the window stays usable.
    QMetaObject::invokeMethod(
        this, [this] { platform::runGuarded([this] { FormShow(); }); }, Qt::QueuedConnection);
}

void TMainForm::FormShow() {
    catalogue_->readHostFile();
    BuildCatalogueTree();
    RefillDownloadList();
    Timer->start();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    platform::runGuarded([this] { FormClose(); });
    event->accept();
}

void TMainForm::FormClose() {
    Timer->stop();
    chainTimer_->stop();
    if (downloadRunning()) {
        stopEngine();
        if (!directDownloadRunning())
            setEntryState(FCurrentEntry, Rc::StateUncompleted());
        FCurrentEntry = nullptr;
    }
    SaveEntryStates();
    autosaveTimer_->stop();
    display_.reset();
    converter_.reset();
}

void TMainForm::TimerTimer() {
    StatusPanel1->setText(platform::toUnicode(FInfoText));
    StatusPanel0->setText(platform::toUnicode(FStatusText));
}

// ---- Commands of the window ------------------------------------------------------------

void TMainForm::MyExitExecute() {
    if (downloadRunning() &&
        platform::showMessage(platform::MessageKind::Warning, Rc::ui(Rc::ExitConfirm()),
                              platform::MessageButtons::YesNo) == platform::MessageAnswer::No)
        return;
    close();
}

void TMainForm::MySetupExecute() {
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

void TMainForm::MyHelpExecute() {
#ifdef Q_OS_WIN
    platform::startProgram(QStringLiteral("hh"), {QStringLiteral("qvthelp.chm")});
#else
    if (QFileInfo::exists(QStringLiteral("qvthelp.chm")))
        platform::shellOpen(QStringLiteral("qvthelp.chm"));
#endif
}

void TMainForm::MyRunReaderExecute() {
#ifdef Q_OS_WIN
    platform::startProgram(QStringLiteral("lectio.exe"));
#else
    platform::startProgram(QStringLiteral("lectio"));
#endif
}

QString TMainForm::homePageFor(unsigned codePage) {
    return codePage == platform::SimplifiedChinese
               ? QStringLiteral("https://qvtdownload.example.org/zh-cn/")
               : QStringLiteral("https://qvtdownload.example.org/zh-tw/");
}

void TMainForm::MyHomePageExecute() {
    platform::shellOpen(homePageFor(FCodePage));
}

void TMainForm::PopupMenu1Popup() {
    const bool selected = selectedEntry() != nullptr;
    MySetNotDL->setEnabled(selected);
    MySetDL->setEnabled(selected);
    MyDelete->setEnabled(selected);
}

void TMainForm::PopupMenu2Popup() {
    MyRefresh->setEnabled(TreeView->currentItem() != nullptr);
}

// ---- Catalogue tree and book list ------------------------------------------------------

void TMainForm::BuildCatalogueTree() {
    const QList<CatalogueItem> roots = browser_->roots();
    TreeView->clear();
    auto* top = new QTreeWidgetItem(TreeView, {Rc::ui(Rc::StrLibContent())});
    top->setIcon(0, iconPair(QStringLiteral("library.svg"), QString()));
    top->setData(0, RecordIdRole, 0);
    const QIcon rootIcon =
        iconPair(QStringLiteral("library.svg"), QStringLiteral("library-open.svg"));
    for (const CatalogueItem& root : roots)
        addCategoryNode(top, root, rootIcon);
    top->setExpanded(false);
}

void TMainForm::addCategoryNode(QTreeWidgetItem* parent, const CatalogueItem& category,
                                const QIcon& icon) {
    const QByteArray shown = ToDisplayText(category.itemName);
    auto* node = new QTreeWidgetItem(parent, {platform::toUnicode(shown)});
    node->setData(0, RecordIdRole, category.id);
    // The shown name, as bytes, becomes the ParentName of the category's children.
    node->setData(0, CaptionBytesRole, shown);
    node->setIcon(0, icon);
}

void TMainForm::setTreeBusy(bool busy) {
    FNetBusy = busy;
    if (busy)
        TreeView->setCursor(Qt::WaitCursor);
    else
        TreeView->unsetCursor();
}

void TMainForm::openCategory(QTreeWidgetItem* node, bool refresh) {
    if (FNetBusy || !node || node == TreeView->topLevelItem(0))
        return;
    qDeleteAll(node->takeChildren());
    const qint32 id = node->data(0, RecordIdRole).toInt();
    const QByteArray shownName = node->data(0, CaptionBytesRole).toByteArray();
    try {
        const auto beforeFetch = [this] {
            setTreeBusy(true);
            FStatusText = Rc::ContentDownloading();
        };
        if (refresh)
            beforeFetch();
        const CatalogueBrowser::Opened opened =
            browser_->open(id, shownName, refresh, refresh ? std::function<void()>() : beforeFetch);
        setTreeBusy(false);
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
    if (kind == 2) {
        showBooks(children);
        FInfoText = Rc::Main_BookListLeft() + QByteArray::number(children.size()) +
                    Rc::Main_BookListRight();
        return;
    }
    const QIcon categoryIcon =
        iconPair(QStringLiteral("folder.svg"), QStringLiteral("folder-open.svg"));
    for (const CatalogueItem& child : children)
        addCategoryNode(node, child, categoryIcon);
    node->setExpanded(true);
}

void TMainForm::showBooks(const QList<CatalogueItem>& books) {
    ListViewBook->setUpdatesEnabled(false);
    ListViewBook->clear();
    const QIcon bookIcon(QStringLiteral(":/icons/book.svg"));
    QList<QTreeWidgetItem*> rows;
    rows.reserve(books.size());
    for (const CatalogueItem& book : books) {
        const QByteArray title = ToDisplayText(book.itemName);
        auto* row = new QTreeWidgetItem(
            QStringList{platform::toUnicode(title), platform::toUnicode(ToDisplayText(book.author)),
                        platform::toUnicode(ToDisplayText(book.pages))});
        row->setData(0, RecordIdRole, book.id);
        row->setData(0, CaptionBytesRole, title);
        row->setIcon(0, bookIcon);
        rows.append(row);
    }
    ListViewBook->addTopLevelItems(rows);
    ListViewBook->setUpdatesEnabled(true);
}

void TMainForm::sizeBookColumns() {
    if (!ListViewBook)
        return;
    const QList<int> widths =
        shareColumnWidths(ListViewBook->viewport()->width(), {{60, 500}, {0, 250}, {20, 40}});
    for (int column = 0; column < widths.size(); ++column)
        ListViewBook->setColumnWidth(column, widths[column]);
}

void TMainForm::sizeDownloadColumns() {
    if (!ListViewDownload)
        return;
    const QList<int> widths =
        shareColumnWidths(ListViewDownload->viewport()->width(),
                          {{100, 350}, {100, 100}, {0, 60}, {0, 60}, {0, 40}, {0, 100}, {0, 0}});
    for (int column = 0; column < widths.size(); ++column)
        ListViewDownload->setColumnWidth(column, widths[column]);
    ListViewDownload->setColumnHidden(ColAddress, true);
}

void TMainForm::MyStopNetExecute() {
    if (catalogue_)
        catalogue_->StopNet();
}

void TMainForm::MyLocalSearchExecute() {
    if (forms_.LocalSearchForm->exec() != QDialog::Accepted)
        return;
    QByteArray title = platform::fromUnicode(forms_.LocalSearchForm->BookName());
    QByteArray author = platform::fromUnicode(forms_.LocalSearchForm->Author());
    if (display_) {
        title = display_->toCatalogueText(title);
        author = display_->toCatalogueText(author);
    }
    const auto method = forms_.LocalSearchForm->Method() == 1 ? LocalSearch::MatchAnywhere
                                                              : LocalSearch::PrefixMatch;
    if (!search_->select(title, author, method))
        return;
    const QList<CatalogueItem> found = browser_->selectedRecords();
    search_->finish();
    showBooks(found);
    FInfoText =
        Rc::Main_LSCompletedLeft() + QByteArray::number(found.size()) + Rc::Main_LSCompletedRight();
}

// ---- Download queue --------------------------------------------------------------------

QString TMainForm::DestDIR() const {
    return forms_.OptionForm->settings().DestDIR;
}

quint32 TMainForm::HttpNum() const {
    return forms_.OptionForm->settings().HttpNum;
}

QString TMainForm::countPageFiles(const QString& caption) const {
    return countPageFilesIn(DestDIR() + caption);
}

QString TMainForm::countPageFilesIn(const QString& path) {
    const QDir folder(path);
    if (!folder.exists())
        return QStringLiteral("0");
    const QStringList pages = folder.entryList(
        {QStringLiteral("*.qvt")},
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    return QString::number(pages.size());
}

QTreeWidgetItem* TMainForm::appendEntry(qint32 id, const QByteArray& itemName,
                                        const QByteArray& author, const QByteArray& pages,
                                        const QByteArray& address, const QByteArray& state,
                                        const QString& downloaded) {
    const QByteArray caption = ToDisplayText(itemName);
    auto* entry = new QTreeWidgetItem(ListViewDownload);
    entry->setText(ColTitle, platform::toUnicode(caption));
    entry->setData(ColTitle, RecordIdRole, id);
    entry->setData(ColTitle, CaptionBytesRole, caption);
    entry->setText(ColAuthor, platform::toUnicode(ToDisplayText(author)));
    entry->setText(ColPages, platform::toUnicode(ToDisplayText(pages)));
    entry->setText(ColDownloaded, downloaded);
    entry->setText(ColThreads, QString::number(HttpNum()));
    entry->setText(ColAddress, QString::fromLatin1(address));
    entry->setData(ColAddress, AddressBytesRole, address);
    setEntryState(entry, state);
    return entry;
}

void TMainForm::setEntryState(QTreeWidgetItem* entry, const QByteArray& state) {
    entry->setText(ColState, platform::toUnicode(state));
    entry->setData(ColState, StateBytesRole, state);
    entry->setIcon(ColTitle, downloadStateIcon(imageIndexOfState(state)));
    scheduleAutosave();
}

void TMainForm::RefillDownloadList() {
    Table->setFilter("BookFlag<>'' and BookFlag<>" +
                     CatalogueTable::QuotedValue(qvt::notListedMarker()));
    Table->setFiltered(true);
    for (Table->First(); !Table->Eof(); Table->Next()) {
        const QByteArray caption = ToDisplayText(Table->AsString(CatalogueField::ItemName));
        appendEntry(Table->AsInteger(CatalogueField::ID), Table->AsString(CatalogueField::ItemName),
                    Table->AsString(CatalogueField::Data2), Table->AsString(CatalogueField::Data3),
                    Table->AsString(CatalogueField::Data4),
                    Table->AsString(CatalogueField::BookFlag),
                    countPageFiles(platform::toUnicode(caption)));
    }
    FCurrentEntry = nullptr;
    FSingleBook = false;
    sizeDownloadColumns();
}

bool TMainForm::captionInList(const QByteArray& caption) const {
    for (int i = 0; i < ListViewDownload->topLevelItemCount(); ++i)
        if (entryCaption(ListViewDownload->topLevelItem(i)) == caption)
            return true;
    return false;
}

bool TMainForm::locateRecord(qint32 id) {
    Table->setFilter("ID=" + QByteArray::number(id));
    Table->setFiltered(true);
    return Table->RecordCount() > 0;
}

void TMainForm::ListViewBookDblClick() {
    QTreeWidgetItem* book = ListViewBook->currentItem();
    if (!book)
        return;
    if (captionInList(book->data(0, CaptionBytesRole).toByteArray())) {
        platform::showMessage(platform::MessageKind::Warning, Rc::ui(Rc::DownloadDuplicate()));
        return;
    }
    if (!locateRecord(book->data(0, RecordIdRole).toInt()))
        return;
    appendEntry(Table->AsInteger(CatalogueField::ID), Table->AsString(CatalogueField::ItemName),
                Table->AsString(CatalogueField::Data2), Table->AsString(CatalogueField::Data3),
                Table->AsString(CatalogueField::Data4), Rc::StateList(), QStringLiteral("0"));
    sizeDownloadColumns();
}

QTreeWidgetItem* TMainForm::selectedEntry() const {
    const QList<QTreeWidgetItem*> selected = ListViewDownload->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

void TMainForm::startEngine(QTreeWidgetItem* entry) {
    FCurrentEntry = entry;
    runEngineStart(QString::fromLatin1(entry->data(ColAddress, AddressBytesRole).toByteArray()),
                   platform::toUnicode(entryCaption(entry)));
}

void TMainForm::runEngineStart(const QString& address, const QString& title) {
    const quint64 run = ++engineRun_;
    forms_.SingleDownload->StartDownload(address, title);
    // The book's information is fetched while messages are processed, so the user may stop
    // the book (or close the window) before its transfers begin; stop those too, unless
    // another book has been started meanwhile.
    if (engineRun_ != run && !FCurrentEntry)
        forms_.SingleDownload->StopDownload();
}

void TMainForm::stopEngine() {
    ++engineRun_;
    forms_.SingleDownload->StopDownload();
}

void TMainForm::StartNextEntry() {
    const QByteArray waiting[] = {Rc::StateList(), Rc::StateUncompleted(), Rc::StateError()};
    QTreeWidgetItem* chosen = nullptr;
    for (int i = 0; i < ListViewDownload->topLevelItemCount() && !chosen; ++i) {
        QTreeWidgetItem* entry = ListViewDownload->topLevelItem(i);
        const QByteArray state = entryState(entry);
        if (std::find(std::begin(waiting), std::end(waiting), state) != std::end(waiting))
            chosen = entry;
    }
    if (!chosen) {
        FCurrentEntry = nullptr;
        platform::showMessage(platform::MessageKind::Information,
                              Rc::ui(Rc::DownloadAllCompleted()));
        return;
    }
    setEntryState(chosen, Rc::StateDownloading());
    startEngine(chosen);
    FInfoText = Rc::DownloadStart1() + entryCaption(chosen) + Rc::DownloadStart2();
}

void TMainForm::MyStartDLExecute() {
    if (!downloadRunning())
        StartNextEntry();
}

void TMainForm::MySigleDLExecute() {
    QTreeWidgetItem* entry = selectedEntry();
    if (!entry)
        return;
    if (downloadRunning()) {
        platform::showMessage(platform::MessageKind::Information,
                              Rc::ui(Rc::StrCannotDownloadTwo()));
        return;
    }
    const QByteArray state = entryState(entry);
    if (state == Rc::StateCompleted() || state == Rc::StateNotDL())
        return;
    FSingleBook = true;
    startEngine(entry);
}

void TMainForm::OnDownloadProgress(quint32 pages) {
    if (!FCurrentEntry)
        return;
    if (directDownloadRunning()) {
        FInfoText = Rc::DDownloadHint() + FDirectBookName + Rc::DownloadHaveCompleted() +
                    QByteArray::number(pages) + Rc::DownloadPage();
        return;
    }
    FCurrentEntry->setText(ColDownloaded, QString::number(pages));
    FInfoText = Rc::BookLeft() + entryCaption(FCurrentEntry) + Rc::BookRight() +
                Rc::DownloadHaveCompleted() + QByteArray::number(pages) + Rc::DownloadPage();
}

void TMainForm::OnDownloadState(quint32 state) {
    if (!FCurrentEntry)
        return;
    if (directDownloadRunning()) {
        QByteArray ending;
        switch (state) {
        case dlCompleted:
            ending = Rc::DDCompleted();
            break;
        case dlInterrupted:
            ending = Rc::DDUncompleted();
            break;
        case dlError:
            ending = Rc::DDError();
            break;
        default:
            return;
        }
        stopEngine();
        FCurrentEntry = nullptr;
        FInfoText = Rc::DDownloadHint() + FDirectBookName + ending;
        return;
    }
    QTreeWidgetItem* entry = FCurrentEntry;
    const QByteArray title = Rc::BookLeft() + entryCaption(entry) + Rc::BookRight();
    switch (state) {
    case dlStarted:
        setEntryState(entry, Rc::StateDownloading());
        FInfoText = title + Rc::DownloadProcessing();
        break;
    case dlCompleted:
        // The last page is announced by the completion alone, never by a progress report.
        entry->setText(ColDownloaded, countPageFilesIn(forms_.SingleDownload->BookFolder()));
        stopEngine();
        setEntryState(entry, Rc::StateCompleted());
        FCurrentEntry = nullptr;
        FInfoText = title + Rc::DownloadCompleted();
        if (!FSingleBook)
            chainTimer_->start();
        FSingleBook = false;
        break;
    case dlInterrupted:
        stopEngine();
        setEntryState(entry, Rc::StateUncompleted());
        FCurrentEntry = nullptr;
        FInfoText = title + Rc::DownloadInterrupt();
        break;
    case dlError:
        stopEngine();
        setEntryState(entry, Rc::StateError());
        FCurrentEntry = nullptr;
        FInfoText = title + Rc::DownloadError();
        break;
    default:
        break;
    }
}

void TMainForm::MyStopDLExecute() {
    if (!downloadRunning())
        return;
    if (directDownloadRunning()) {
        MyDirectStopDLExecute();
        return;
    }
    const QByteArray state = entryState(FCurrentEntry);
    if (state == Rc::StateCompleted() || state == Rc::StateNotDL())
        return;
    stopEngine();
    setEntryState(FCurrentEntry, Rc::StateUncompleted());
    FInfoText =
        Rc::BookLeft() + entryCaption(FCurrentEntry) + Rc::BookRight() + Rc::DownloadUncompleted();
    FCurrentEntry = nullptr;
    FSingleBook = false;
}

void TMainForm::MySetNotDLExecute() {
    QTreeWidgetItem* entry = selectedEntry();
    if (entry && entry != FCurrentEntry)
        setEntryState(entry, Rc::StateNotDL());
}

void TMainForm::MySetDLExecute() {
    QTreeWidgetItem* entry = selectedEntry();
    if (entry && entry != FCurrentEntry)
        setEntryState(entry, Rc::StateList());
}

void TMainForm::MyDeleteExecute() {
    QTreeWidgetItem* entry = selectedEntry();
    if (!entry)
        return;
    if (entry == FCurrentEntry) {
        platform::showMessage(platform::MessageKind::Warning, Rc::ui(Rc::StrFirstStopThenDelete()));
        return;
    }
    if (entryState(entry) == Rc::StateUncompleted()) {
        const QByteArray question = Rc::BookLeft() + entryCaption(entry) + Rc::BookRight() +
                                    Rc::StrUncompletedConfirmDelete();
        if (platform::showMessage(platform::MessageKind::Confirmation, Rc::ui(question),
                                  platform::MessageButtons::OkCancel) !=
            platform::MessageAnswer::Ok)
            return;
    }
    RemoveEntry(entry);
}

void TMainForm::RemoveEntry(QTreeWidgetItem* entry) {
    if (entryState(entry) == Rc::StateDownloading())
        return;
    if (!locateRecord(entryRecordId(entry))) {
        platform::showMessage(platform::MessageKind::Error, Rc::ui(Rc::DatabaseError()));
        return;
    }
    Table->Edit();
    Table->SetField(CatalogueField::BookFlag, qvt::notListedMarker());
    Table->Post();
    delete entry;
    scheduleAutosave();
}

void TMainForm::MyDeleteAllDoneExecute() {
    const QByteArray completed = Rc::StateCompleted();
    int i = 0;
    while (i < ListViewDownload->topLevelItemCount()) {
        QTreeWidgetItem* entry = ListViewDownload->topLevelItem(i);
        if (entryState(entry) != completed) {
            ++i;
            continue;
        }
        const int before = ListViewDownload->topLevelItemCount();
        RemoveEntry(entry);
        if (ListViewDownload->topLevelItemCount() == before)
            ++i;
    }
}

void TMainForm::SaveEntryStates() {
    if (catalogue_)
        catalogue_->StopNet();
    for (int i = 0; i < ListViewDownload->topLevelItemCount(); ++i) {
        QTreeWidgetItem* entry = ListViewDownload->topLevelItem(i);
        if (!locateRecord(entryRecordId(entry)))
            continue;
        Table->Edit();
        Table->SetField(CatalogueField::BookFlag, entryState(entry));
        Table->Post();
    }
}

void TMainForm::scheduleAutosave() {
    if (autosaveTimer_ && !autosaveTimer_->isActive())
        autosaveTimer_->start();
}

void TMainForm::SaveCatalogueNow() {
    autosaveTimer_->stop();
    if (!Table->Active())
        return;
    // The file holds what closing the window now would write: the list's states, a running
    // book as unfinished.
    QHash<qint32, QByteArray> states;
    for (int i = 0; i < ListViewDownload->topLevelItemCount(); ++i) {
        QTreeWidgetItem* entry = ListViewDownload->topLevelItem(i);
        states.insert(entryRecordId(entry),
                      entry == FCurrentEntry ? Rc::StateUncompleted() : entryState(entry));
    }
    try {
        Table->Save(states);
    } catch (const std::exception& failure) {
        FStatusText = platform::fromUnicode(qvt::messageOf(failure));
    }
}

// ---- Direct download -------------------------------------------------------------------

void TMainForm::MyDirectStartDLExecute() {
    if (downloadRunning()) {
        platform::showMessage(platform::MessageKind::Information,
                              Rc::ui(Rc::StrCannotDownloadTwo()));
        return;
    }
    TDirectDownloadForm& dialog = *forms_.DirectDownloadForm;
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The next book of the list may have started while the dialog was open.
    if (downloadRunning()) {
        platform::showMessage(platform::MessageKind::Information,
                              Rc::ui(Rc::StrCannotDownloadTwo()));
        return;
    }
    const QByteArray bookName = platform::fromUnicode(dialog.BookName);
    if (captionInList(bookName)) {
        platform::showMessage(platform::MessageKind::Warning, Rc::ui(Rc::DownloadDuplicate()));
        return;
    }
    FDirectBookName = bookName;
    FCurrentEntry = directDownloadMarker();
    runEngineStart(dialog.FirstAddress, dialog.BookName);
}

void TMainForm::MyDirectStopDLExecute() {
    if (!directDownloadRunning())
        return;
    stopEngine();
    FInfoText = Rc::DDownloadHint() + FDirectBookName + Rc::DDUncompleted();
    FCurrentEntry = nullptr;
}
