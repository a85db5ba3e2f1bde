#pragma once

#include "catalogue/CatalogueBrowser.h"
#include "catalogue/CatalogueMirror.h"
#include "settings/WindowStateStore.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMainWindow>

#include <memory>
#include <optional>

class AutoColumnWidths;
class BookChecks;
class BookListModel;
class CatalogueBrowser;
class CatalogueLock;
class CatalogueProtocol;
class CatalogueTable;
class DisplayConversion;
class DownloadDesktopFeed;
class DownloadListModel;
class DownloadQueue;
class LocalSearch;
class QAction;
class QueueMirrorLink;
class QIcon;
class QKeyEvent;
class QLabel;
class QMenu;
class QSplitter;
class QTimer;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class TAboutBox;
class TDirectDownloadForm;
class TLocalSearchForm;
class TOptionForm;
class TSingleDownload;
class TZQGBBIG5;
class WindowLayout;
class WindowQueueUi;

namespace platform {
class DesktopShell;
class SystemDesktopShell;
} // namespace platform

// The main window: category tree, download list and book list, the commands and the status
// bar. The download list it shows and commands is the core's DownloadQueue.
class TMainForm final : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TMainForm)

public:
    // The windows and the engine that start-up creates after the main window.
    struct Collaborators {
        TOptionForm* OptionForm = nullptr;
        TAboutBox* AboutBox = nullptr;
        TDirectDownloadForm* DirectDownloadForm = nullptr;
        TLocalSearchForm* LocalSearchForm = nullptr;
        TSingleDownload* SingleDownload = nullptr;
    };

    // Opens the catalogue table from `catalogueFile` and keeps any other program from writing it
    // until the window goes; throws when another program writes it or it cannot be opened.
    explicit TMainForm(const QString& catalogueFile = QStringLiteral("qvtinfo.cds"),
                       QWidget* parent = nullptr);
    ~TMainForm() override;

    void attach(const Collaborators& collaborators);

    // Identity on code page 936, GB2312 to BIG5 on every other.
    QByteArray ToDisplayText(const QByteArray& text) const;

    bool downloadRunning() const;
    bool directDownloadRunning() const;
    QByteArray statusText() const { return FStatusText; }
    QByteArray infoText() const { return FInfoText; }
    CatalogueTable& table() { return *Table; }
    CatalogueProtocol& catalogue() { return *catalogue_; }
    DownloadQueue& queue() { return *queue_; }
    const DownloadQueue& queue() const { return *queue_; }
    DownloadListModel& downloadList() { return *downloadList_; }
    BookListModel& bookList() { return *bookList_; }
    DownloadDesktopFeed& desktopFeed() { return *desktopFeed_; }
    // The desktop the window opens folders on and tells how the downloads go: the system's
    // unless another is given; borrowed.
    void setDesktop(platform::DesktopShell& desktop);
    CatalogueMirror& mirror() { return *mirror_; }

    // Controls.
    QToolBar* ToolBar = nullptr;
    QTreeWidget* TreeView = nullptr;
    QSplitter* Splitter1 = nullptr;
    QWidget* Panel1 = nullptr;
    QTreeView* ListViewDownload = nullptr;
    QSplitter* Splitter2 = nullptr;
    QTreeView* ListViewBook = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusPanel0 = nullptr;
    QLabel* StatusPanel1 = nullptr;
    QLabel* ListTotalsPanel = nullptr; // the download list's totals, right of the two panels
    QLabel* LimitPanel = nullptr;      // what the transfer limits hold back, while they do
    QMenu* PopupMenu1 = nullptr;
    QMenu* PopupMenu2 = nullptr;
    QTimer* Timer = nullptr;

    // Commands.
    QAction* MyExit = nullptr;
    QAction* MyStartDL = nullptr;
    QAction* MyStopDL = nullptr;
    QAction* MySigleDL = nullptr;
    QAction* MySetNotDL = nullptr;
    QAction* MySetDL = nullptr;
    QAction* MyDelete = nullptr;
    QAction* MyDeleteAllDone = nullptr;
    QAction* MyOpenFolder = nullptr;
    QAction* MyVerifyBook = nullptr;
    QAction* MyDirectStartDL = nullptr;
    QAction* MyDirectStopDL = nullptr;
    QAction* MyShowToolBar = nullptr;
    QAction* MyShowStatusBar = nullptr;
    QAction* MyShowTip = nullptr;
    QAction* MyRefresh = nullptr;
    QAction* MySetup = nullptr;
    QAction* MyStopNet = nullptr;
    QAction* MyLocalSearch = nullptr;
    QAction* MyRunReader = nullptr;
    QAction* MyHelp = nullptr;
    QAction* MyAbout = nullptr;
    QAction* MyHomePage = nullptr;
    QAction* MyUpdateCatalogue = nullptr;
    QAction* MyUpdateCategory = nullptr;

    // Command handlers; public so that the tests drive them as a user would.
    void MyExitExecute();
    void MySetupExecute();
    void MyAboutExecute();
    void MyShowToolBarExecute();
    void MyShowStatusBarExecute();
    void MyShowTipExecute();
    void MyHelpExecute();
    void MyRunReaderExecute();
    void MyHomePageExecute();
    void MyRefreshExecute();
    void MyStopNetExecute();
    void MyLocalSearchExecute();
    void MyStartDLExecute();
    void MyStopDLExecute();
    void MySigleDLExecute();
    void MySetNotDLExecute();
    void MySetDLExecute();
    void MyDeleteExecute();
    void MyDeleteAllDoneExecute();
    // "打开书籍文件夹": the selected book's folder in the file manager, when it exists.
    void MyOpenFolderExecute();
    void MyVerifyBookExecute();
    // A double click on a completed book opens its folder.
    void ListViewDownloadDblClick(const QModelIndex& index);
    void MyDirectStartDLExecute();
    void MyDirectStopDLExecute();
    // The mirror of the whole catalogue, fetching what the table lacks, and the refresh of
    // everything below the selected category.
    void MyUpdateCatalogueExecute();
    void MyUpdateCategoryExecute();
    void PopupMenu1Popup();
    void PopupMenu2Popup();
    void TreeViewDblClick();
    void ListViewBookDblClick();
    // True when the key was the delete character or the Delete key and went to MyDelete.
    bool ListViewDownloadKeyPress(const QKeyEvent& key);
    void TimerTimer();
    void showLimits();

    // The user manual shipped with the program; empty when it is not there.
    static QString manualFile();
    // The address shown by MyHomePage for a code page.
    static QString homePageFor(unsigned codePage);

    // Queue operations.
    void RefillDownloadList();
    void StartNextEntry();
    void RemoveEntry(int row);
    void SaveEntryStates();
    void OnDownloadProgress(quint32 pages);
    void OnDownloadState(quint32 state);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createActions();
    void createControls();
    void createMenus();
    void FormShow();
    void FormClose();
    void BuildCatalogueTree();
    // FHostURL from qvthost.dat; where the file names no server, the user is asked for the
    // address, which is written into it. False when there is no address.
    bool readHostAddress();
    // The top node and the root categories the table holds, without asking the server.
    void showStoredRoots();
    // The root fetch of the start, again: the top node of a tree that has none.
    void fetchRootsAgain();
    void ShowCategory(qint64 kind, QTreeWidgetItem* node, const QList<CatalogueItem>& children);
    void showBooks(const QList<CatalogueItem>& books);
    void addCategoryNode(QTreeWidgetItem* parent, const CatalogueItem& category, const QIcon& icon);
    void setCategoryNode(QTreeWidgetItem& node, const CatalogueItem& category) const;
    void openCategory(QTreeWidgetItem* node, bool refresh);
    QTreeWidgetItem* topNode();
    // The node of a category; null when the tree does not show it.
    QTreeWidgetItem* nodeOf(qint32 id) const;
    // Makes the child nodes those of `categories`, keeping nodes, selection and scroll position
    // where the categories stay.
    void syncCategoryNodes(QTreeWidgetItem* parent, const QList<CatalogueItem>& categories,
                           const QIcon& icon);
    void showBooksOf(qint32 categoryId, const QList<CatalogueItem>& books);
    void startMirror(std::optional<qint32> from, bool refresh);
    void showFetchedChildren(qint32 categoryId);
    void mirrorFinished(CatalogueMirror::Outcome outcome, const QString& message);
    // Takes away the nodes whose record a refresh dropped.
    void removeStaleNodes();
    void setTreeBusy(bool busy);
    void showInPanel(QLabel& panel, const QString& text);
    bool tipsShown() const;
    // "服务器繁忙，N 秒后重试", counted down by the status timer until the wait ends or whoever
    // waits stops.
    enum class ServerWait { None, Download, Mirror };
    void startServerWait(ServerWait waiter, qint64 waitMs);
    void endServerWait();
    void countDownServerWait();
    void sizeDownloadColumns();
    void sortBooks();
    void addSelectedBooks();
    // The selected row of the download list, or -1; the first when several are selected.
    int selectedEntry() const;
    // The record IDs of the selected entries, in the list's order: a command that asks or
    // warns for each may see the list change under it.
    QList<qint32> selectedBooks() const;
    // The selected book's folder, when it exists.
    QString selectedFolder() const;
    void showSelectedReason();

    Collaborators forms_;
    std::unique_ptr<CatalogueLock> catalogueLock_;
    std::unique_ptr<CatalogueTable> Table;
    std::unique_ptr<CatalogueProtocol> catalogue_;
    std::unique_ptr<CatalogueBrowser> browser_;
    std::unique_ptr<CatalogueMirror> mirror_;
    std::unique_ptr<QueueMirrorLink> mirrorLink_;
    std::unique_ptr<LocalSearch> search_;
    std::shared_ptr<const TZQGBBIG5> converter_;
    std::unique_ptr<DisplayConversion> display_;
    unsigned FCodePage = 0;
    std::unique_ptr<WindowQueueUi> queueUi_;
    std::unique_ptr<DownloadQueue> queue_;
    std::unique_ptr<DownloadListModel> downloadList_;
    std::unique_ptr<BookChecks> checks_; // before the queue goes, its checks end
    std::unique_ptr<platform::SystemDesktopShell> systemDesktop_;
    platform::DesktopShell* desktop_ = nullptr;
    DownloadDesktopFeed* desktopFeed_ = nullptr;

    QByteArray FStatusText;
    QByteArray pageRetryText_; // the last page wait shown in FStatusText
    QByteArray FInfoText;
    bool FNetBusy = false;
    ServerWait serverWait_ = ServerWait::None;
    QDeadlineTimer serverWaitEnd_;
    bool mirrorRefreshing_ = false;
    // The category whose books the book list shows; 0 for a search result or nothing.
    qint32 shownBooksOf_ = 0;
    bool shown_ = false;
    AutoColumnWidths* downloadWidths_ = nullptr;
    AutoColumnWidths* bookWidths_ = nullptr;
    BookListModel* bookList_ = nullptr; // owned by ListViewBook
    std::unique_ptr<WindowLayout> layout_;
    WindowState savedLayout_;
};
