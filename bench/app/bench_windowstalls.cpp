// The window's longest stalls with a big catalogue and a long download list: a category of
// 100,000 books opened in the book list and sorted by each column; Enter on the selected books
// of a category (all go into the download list), then the list refilled with a book of 50,000
// page files among them (each book's folder looked for, and its pages counted, on a worker
// thread), then a book of as many pages downloaded from the demo library server and completing.
// Each step is timed as wall time and as CPU time of the window's thread (what is the window's
// own on a busy machine), with the longest gap of the window's event loop while the work goes
// on.
//
//   bench_windowstalls [CATALOGUE_BOOKS [SELECTED_BOOKS [BIG_BOOK_PAGES [OPENED_BOOKS]]]]
//                                          (default 1,000,000, 10,000, 50,000 and 100,000)

#include "app/BookListModel.h"
#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "bench/app/LibraryServerThread.h"
#include "bench/app/OffscreenProgram.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/CatalogueTable.h"
#include "download/DownloadQueue.h"
#include "download/QueueProgress.h"
#include "platform/CodePage.h"
#include "platform/GuardedApplication.h"
#include "settings/CredentialStore.h"
#include "settings/SettingsStore.h"
#include "texts/Rc.h"
#include "tools/library-server/LibraryGenerator.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr int Target = 50;

struct Cost {
    double wallMs = 0;
    double cpuMs = 0;
};

Cost measure(const std::function<void()>& work) {
    QElapsedTimer wall;
    const double cpu = threadCpuMs();
    wall.start();
    work();
    return {double(wall.nsecsElapsed()) / 1e6, threadCpuMs() - cpu};
}

void report(const char* what, const Cost& cost, int target) {
    std::printf("%-46s %9.1f ms wall %9.1f ms CPU  [target <= %d ms CPU: %s]\n", what, cost.wallMs,
                cost.cpuMs, target, cost.cpuMs <= target ? "met" : "MISSED");
}

// Root category 1, category 2 of `selected` books (the first of bigPages pages, the second the
// book at servedAddress), category 4 of the next `opened` books (titles and authors in Chinese,
// as the library's are), category 3 of the other books; written with the table's own appends,
// as a mirror of the library would be.
void writeCatalogue(const QString& file, int books, int selected, int bigPages, int opened,
                    const QByteArray& servedAddress) {
    CatalogueTable table(file);
    table.Open();
    const QByteArray notListed = qvt::notListedMarker();
    const auto category = [&](qint32 id, const char* name, qint32 parent, const char* kind) {
        table.Append();
        table.SetField(CatalogueField::ID, id);
        table.SetField(CatalogueField::ItemName, QByteArray(name));
        table.SetField(CatalogueField::ParentID, parent);
        table.SetField(CatalogueField::ParentName, parent == 0 ? QByteArray("0") : QByteArray("r"));
        table.SetField(CatalogueField::Data1, "c" + QByteArray::number(id));
        table.SetField(CatalogueField::Flag, QByteArray(kind));
        table.Post();
    };
    category(1, "root", 0, "0");
    category(2, "chosen", 1, "2");
    category(3, "others", 1, "2");
    category(4, "opened", 1, "2");
    const QByteArray kind("9");
    const QString words[] = {QStringLiteral("红楼梦"), QStringLiteral("研究"),
                             QStringLiteral("新编"),   QStringLiteral("史话"),
                             QStringLiteral("文集"),   QStringLiteral("论稿"),
                             QStringLiteral("水浒传"), QStringLiteral("注释")};
    for (qint32 i = 0; i < books; ++i) {
        const qint32 id = 5 + i;
        const bool inOpened = i >= selected && i < selected + opened;
        const QByteArray title =
            inOpened ? platform::fromUnicode(words[i % 8] + words[(i / 8) % 8] +
                                             words[(i / 64) % 8] + QString::number(i % 1000))
                     : "book " + QByteArray::number(id);
        const QByteArray author =
            inOpened ? platform::fromUnicode(QStringLiteral("作者") + words[(i / 3) % 8] +
                                             QString::number(i % 997))
                     : "author " + QByteArray::number(i % 997);
        // The first chosen book is the big one.
        const QByteArray pages = QByteArray::number(i == 0 ? bigPages : 100 + i % 300);
        const QByteArray address =
            i == 1 ? servedAddress
                   : "http://127.0.0.1:9/books/" + QByteArray::number(id) + "/T00001_00.QVT";
        const QByteArray parentName(i < selected ? "chosen" : (inOpened ? "opened" : "others"));
        CatalogueRecordView record;
        record.id = id;
        record.parentId = i < selected ? 2 : (inOpened ? 4 : 3);
        record.texts[CatalogueTable::TextSlot(CatalogueField::ItemName)] = title;
        record.texts[CatalogueTable::TextSlot(CatalogueField::ParentName)] = parentName;
        record.texts[CatalogueTable::TextSlot(CatalogueField::Data1)] = title;
        record.texts[CatalogueTable::TextSlot(CatalogueField::Data2)] = author;
        record.texts[CatalogueTable::TextSlot(CatalogueField::Data3)] = pages;
        record.texts[CatalogueTable::TextSlot(CatalogueField::Data4)] = address;
        record.texts[CatalogueTable::TextSlot(CatalogueField::Flag)] = kind;
        record.texts[CatalogueTable::TextSlot(CatalogueField::BookFlag)] = notListed;
        table.appendRecord(record);
    }
    table.Close();
}

// A demo library served from `root`, with one more book of `pages` text pages whose folder is
// books/big; false when it cannot be written.
bool writeLibrary(const QString& root, int pages) {
    library::LibraryGenerator::Options options;
    options.books = 10;
    options.drawPages = false;
    library::LibraryGenerator::Summary summary;
    QString error;
    if (!library::LibraryGenerator::generate(root, options, summary, error))
        return false;
    const QString book = root + QStringLiteral("/books/big/");
    QDir().mkpath(book);
    QByteArray info = "book_name=big\r\nfore_cover_number=0\r\npreface_number=0\r\n"
                      "back_cover_number=0\r\ncontent_number=0\r\ntext_number=" +
                      QByteArray::number(pages) + "\r\n";
    for (int i = 0; i < 6; ++i)
        info += "remark_" + QByteArray::number(i) + "=x\r\n";
    QFile infoFile(book + QStringLiteral("bookinfo.txt"));
    if (!infoFile.open(QIODevice::WriteOnly) || infoFile.write(info) != info.size())
        return false;
    const QByteArray page(2048, 'p');
    for (int number = 1; number <= pages; ++number) {
        QFile file(book + QStringLiteral("T%1_00.QVT").arg(number, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly) || file.write(page) != page.size())
            return false;
    }
    return true;
}

// Samples the window's event loop every millisecond: the CPU time of the window's thread in each
// gap between two turns.
class LoopGaps final {
public:
    LoopGaps() {
        sampler_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&sampler_, &QTimer::timeout, &sampler_, [this] {
            const double cpu = threadCpuMs();
            gaps_.push_back({sinceStart_.elapsed(), cpu - lastCpu_});
            lastCpu_ = cpu;
        });
    }
    void start() {
        gaps_.clear();
        sinceStart_.start();
        lastCpu_ = threadCpuMs();
        sampler_.start(1);
    }
    void stop() { sampler_.stop(); }
    // Milliseconds since start.
    qint64 now() const { return sinceStart_.elapsed(); }
    // The longest gap that ended between the two times (ms since start).
    double longest(qint64 from = 0, qint64 to = std::numeric_limits<qint64>::max()) const {
        double most = 0;
        for (const auto& [at, cpu] : gaps_)
            if (at >= from && at <= to)
                most = std::max(most, cpu);
        return most;
    }

private:
    QTimer sampler_;
    QElapsedTimer sinceStart_;
    std::vector<std::pair<qint64, double>> gaps_;
    double lastCpu_ = 0;
};

QTreeWidgetItem* childWithId(QTreeWidgetItem* node, qint32 id) {
    for (int i = 0; i < node->childCount(); ++i)
        if (node->child(i)->data(0, Qt::UserRole).toInt() == id)
            return node->child(i);
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir work;
    prepareOffscreenProgram(work);
    platform::GuardedApplication app(argc, argv);
    const int books = argc > 1 ? QByteArray(argv[1]).toInt() : 1000000;
    const int selected = std::min(books, argc > 2 ? QByteArray(argv[2]).toInt() : 10000);
    const int bigPages = argc > 3 ? QByteArray(argv[3]).toInt() : 50000;
    const int opened = std::min(books - selected, argc > 4 ? QByteArray(argv[4]).toInt() : 100000);

    const QString library = work.filePath(QStringLiteral("library"));
    if (!writeLibrary(library, bigPages))
        return 1;
    LibraryServerThread server(library);
    server.start();
    const QByteArray servedAddress =
        "http://127.0.0.1:" + QByteArray::number(server.waitForPort()) + "/books/big/T00001_00.QVT";

    QDir::setCurrent(work.path());
    QDir().mkpath(QStringLiteral("config"));
    QDir().mkpath(QStringLiteral("downloads"));
    QFile settings(QStringLiteral("config/qvtdownload.ini"));
    QFile host(QStringLiteral("qvthost.dat"));
    if (!settings.open(QIODevice::WriteOnly) ||
        settings.write("[proxy]\nDestDIR=" +
                       QFile::encodeName(work.filePath(QStringLiteral("downloads"))) + "/\n") < 0 ||
        !host.open(QIODevice::WriteOnly) ||
        host.write("http://127.0.0.1:9/qvtlogin/servlet/\r\n") < 0)
        return 1;
    settings.close();
    host.close();
    writeCatalogue(QStringLiteral("qvtinfo.cds"), books, selected, bigPages, opened, servedAddress);

    MemoryCredentialStore credentials;
    SettingsStore store(credentials);
    {
        ProgramWindows windows(store);
        TMainForm& form = windows.MainForm();
        if (!startWindow(form, 120000) || form.TreeView->topLevelItemCount() == 0)
            return 1;
        QTreeWidgetItem* root = childWithId(form.TreeView->topLevelItem(0), 1);
        if (!root)
            return 1;
        form.TreeView->setCurrentItem(root);
        form.TreeViewDblClick();

        // A big category opened and sorted by one column after another; each step with what
        // the event loop has left to do for it (the rows painted).
        QTreeWidgetItem* openedNode = childWithId(root, 4);
        if (!openedNode)
            return 1;
        QTreeView& bookList = *form.ListViewBook;
        // The step, the rows painted, then the event loop until a sort on the worker thread is
        // shown: the longest the loop waited for any one of these is what the user feels.
        const auto shownStep = [&](const char* what, const std::function<void()>& work) {
            double longest = 0;
            const Cost total = measure([&] {
                const Cost first = measure([&] {
                    work();
                    bookList.viewport()->repaint();
                    QCoreApplication::processEvents();
                });
                longest = first.cpuMs;
                QDeadlineTimer sortDeadline(60000);
                while (form.bookList().sorting() && !sortDeadline.hasExpired()) {
                    const Cost turn = measure(
                        [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); });
                    longest = std::max(longest, turn.cpuMs);
                }
                const Cost painted = measure([&] { bookList.viewport()->repaint(); });
                longest = std::max(longest, painted.cpuMs);
            });
            std::printf("%-46s %9.1f ms wall %9.1f ms CPU, longest loop gap %6.1f ms CPU  "
                        "[target <= %d ms: %s]\n",
                        what, total.wallMs, total.cpuMs, longest, Target,
                        longest <= Target ? "met" : "MISSED");
        };
        shownStep(qPrintable(QStringLiteral("open a category of %1 books").arg(opened)), [&] {
            form.TreeView->setCurrentItem(openedNode);
            form.TreeViewDblClick();
        });
        if (bookList.model()->rowCount() != opened) {
            std::fprintf(stderr, "expected %d books shown, got %d\n", opened,
                         bookList.model()->rowCount());
            return 1;
        }
        struct Sort {
            const char* what;
            int column;
            Qt::SortOrder order;
        };
        for (const Sort& sort : {Sort{"sort it by author", 1, Qt::AscendingOrder},
                                 Sort{"sort it by title", 0, Qt::AscendingOrder},
                                 Sort{"reverse it", 0, Qt::DescendingOrder},
                                 Sort{"sort it by pages", 2, Qt::AscendingOrder},
                                 Sort{"back to the catalogue's order", -1, Qt::AscendingOrder}})
            shownStep(sort.what,
                      [&] { bookList.header()->setSortIndicator(sort.column, sort.order); });
        bookList.header()->setSortIndicator(0, Qt::AscendingOrder);
        QCoreApplication::processEvents();
        while (form.bookList().sorting())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Opened again, the category's rows are updated as a refresh's are.
        shownStep("open it again, sorted by title", [&] { form.TreeViewDblClick(); });
        bookList.selectAll();
        shownStep("every book selected, sort it by author",
                  [&] { bookList.header()->setSortIndicator(1, Qt::AscendingOrder); });
        bookList.header()->setSortIndicator(-1, Qt::AscendingOrder);

        QTreeWidgetItem* chosen = childWithId(root, 2);
        if (!chosen)
            return 1;
        form.TreeView->setCurrentItem(chosen);
        form.TreeViewDblClick();
        QCoreApplication::processEvents();
        std::printf("catalogue of %d books; %d books selected in the book list\n", books, selected);

        // Enter on the selected books, then what the event loop has left to do for them.
        form.ListViewBook->selectAll();
        QShortcut* enter = nullptr;
        for (QShortcut* shortcut : form.findChildren<QShortcut*>())
            if (shortcut->parent() == form.ListViewBook &&
                shortcut->key() == QKeySequence(Qt::Key_Return))
                enter = shortcut;
        if (!enter)
            return 1;
        const Cost add = measure([&] { emit enter->activated(); });
        const Cost shown = measure([] { QCoreApplication::processEvents(); });
        if (form.queue().count() != selected) {
            std::fprintf(stderr, "expected %d listed books, got %d\n", selected,
                         form.queue().count());
            return 1;
        }
        report(qPrintable(QStringLiteral("Enter on %1 selected books").arg(selected)),
               {add.wallMs + shown.wallMs, add.cpuMs + shown.cpuMs}, 200);

        // The first book completed with its pages in its folder; the list refilled.
        const QString folder = form.queue().entry(0).folder;
        QDir().mkpath(folder);
        for (int page = 1; page <= bigPages; ++page) {
            QFile file(folder + QStringLiteral("/T%1_00.QVT").arg(page, 5, 10, QLatin1Char('0')));
            if (!file.open(QIODevice::WriteOnly))
                return 1;
        }
        form.SaveEntryStates();
        CatalogueTable& table = form.table();
        table.selectRecord(form.queue().entry(0).id);
        table.Edit();
        table.SetField(CatalogueField::BookFlag, Rc::StateCompleted());
        table.Post();

        LoopGaps gaps;
        const Cost refill = measure([&] { form.RefillDownloadList(); });
        report(
            qPrintable(
                QStringLiteral("refill of %1 books, one of %2 pages").arg(selected).arg(bigPages)),
            refill, Target);
        QElapsedTimer counting;
        counting.start();
        gaps.start();
        QDeadlineTimer countDeadline(60000);
        while (queueprogress::totalsOf(form.queue()).counting && !countDeadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        gaps.stop();
        std::printf("%-46s %9.1f ms wall %9.1f ms CPU  [target <= %d ms CPU: %s]\n",
                    "folders looked for meanwhile; longest loop gap", double(counting.elapsed()),
                    gaps.longest(), Target, gaps.longest() <= Target ? "met" : "MISSED");
        if (form.queue().entry(0).downloadedPages != quint32(bigPages)) {
            std::fprintf(stderr, "the big book shows %u pages\n",
                         form.queue().entry(0).downloadedPages);
            return 1;
        }

        // The second book, of as many pages, downloaded from the library server and completing.
        QElapsedTimer downloading;
        downloading.start();
        qint64 completedAt = -1;
        QObject::connect(&form.queue(), &DownloadQueue::bookEnded, &form,
                         [&](int) { completedAt = gaps.now(); });
        gaps.start();
        form.queue().startSingle(1);
        QDeadlineTimer downloadDeadline(600000);
        while ((completedAt < 0 || form.queue().entry(1).downloadedPages != quint32(bigPages)) &&
               !downloadDeadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // A moment more, for what the completion leaves to the loop.
        for (QDeadlineTimer tail(1000); !tail.hasExpired();)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        gaps.stop();
        if (form.queue().entry(1).state != Rc::StateCompleted() ||
            form.queue().entry(1).downloadedPages != quint32(bigPages)) {
            std::fprintf(stderr, "the downloaded book is %s with %u pages\n",
                         qPrintable(platform::toUnicode(form.queue().entry(1).state)),
                         form.queue().entry(1).downloadedPages);
            return 1;
        }
        std::printf(
            "%-46s %9.1f ms wall %9.1f ms CPU  [target <= %d ms CPU: %s]\n",
            qPrintable(QStringLiteral("download of %1 pages; longest loop gap").arg(bigPages)),
            double(downloading.elapsed()), gaps.longest(0, completedAt - 1000), Target,
            gaps.longest(0, completedAt - 1000) <= Target ? "met" : "MISSED");
        const double completion = gaps.longest(completedAt - 1000);
        std::printf("%-46s %9s    %9.1f ms CPU  [target <= %d ms CPU: %s]\n",
                    "its completion, from 1 s before; longest gap", "", completion, Target,
                    completion <= Target ? "met" : "MISSED");
        form.close();
    }
    server.quit();
    server.wait();
    return 0;
}
