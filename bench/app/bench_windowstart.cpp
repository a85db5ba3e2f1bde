// The window's start on a big catalogue: from the program's start until the window shows the
// tree and the download list and takes commands, with the CPU time and the peak memory of the
// whole process. run_windowstart.sh runs it beside sqlite3 reading the same file.
//
//   bench_windowstart write FOLDER BOOKS   writes FOLDER/qvtinfo.cds: 30 root categories of
//                                          1,000 book categories each, BOOKS books in all
//   bench_windowstart FOLDER               starts the window in FOLDER

#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "bench/app/OffscreenProgram.h"
#include "catalogue/CatalogueFile.h"
#include "catalogue/CatalogueTable.h"
#include "platform/CodePage.h"
#include "platform/GuardedApplication.h"
#include "settings/CredentialStore.h"
#include "settings/SettingsStore.h"
#include "texts/Rc.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr qint32 Roots = 30;
constexpr qint32 CategoriesPerRoot = 1000;

// Appends every record in id order: a root, then each of its book categories, each followed at
// once by its own books, so every parent is written before its children. A single id counter runs
// from 1 with no gaps across categories and books alike.
void writeCatalogue(const QString& file, qint64 books) {
    CatalogueTable table(file);
    table.Open();
    const QByteArray notListed = qvt::notListedMarker();
    const QByteArray bookKind("9");
    const QByteArray words[] = {platform::fromUnicode(QStringLiteral("红楼梦")),
                                platform::fromUnicode(QStringLiteral("研究")),
                                platform::fromUnicode(QStringLiteral("新编")),
                                platform::fromUnicode(QStringLiteral("史话"))};
    const QByteArray authorWord = platform::fromUnicode(QStringLiteral("作者"));
    qint32 id = 0;
    // Appends one category with the next id, named "category N", with its id text in Data1, and
    // returns that id so the caller can use it as the parent of what follows. It shares the id
    // counter with the book loop, so the order of the calls fixes every id.
    const auto category = [&](qint32 parent, const QByteArray& parentName, const char* kind) {
        CatalogueRecordView record;
        record.id = ++id;
        record.parentId = parent;
        const QByteArray name = "category " + QByteArray::number(id);
        const QByteArray catId = QByteArray::number(id);
        record.texts[CatalogueTable::TextSlot(CatalogueField::ItemName)] = name;
        record.texts[CatalogueTable::TextSlot(CatalogueField::ParentName)] = parentName;
        record.texts[CatalogueTable::TextSlot(CatalogueField::Data1)] = catId;
        record.texts[CatalogueTable::TextSlot(CatalogueField::Flag)] = QByteArrayView(kind);
        table.appendRecord(record);
        return id;
    };
    const qint64 categories = qint64(Roots) * CategoriesPerRoot;
    qint64 written = 0;
    for (qint32 root = 0; root < Roots; ++root) {
        // Roots take parent 0 and the parent name "0".
        const qint32 rootId = category(0, "0", "0");
        const QByteArray rootName = "category " + QByteArray::number(rootId);
        for (qint32 c = 0; c < CategoriesPerRoot; ++c) {
            const qint32 parent = category(rootId, rootName, "2");
            const QByteArray parentName = "category " + QByteArray::number(parent);
            // The cumulative target is books × k / categories after the k-th category (counting
            // from 1 across all roots), so the last category ends exactly at BOOKS. For example,
            // 45,000 books over 30,000 categories give targets 1, 3, 4, 6…, so categories
            // alternate between 1 and 2 books. With fewer than 30,000 books, some categories get
            // none.
            const qint64 upTo = books * (qint64(root) * CategoriesPerRoot + c + 1) / categories;
            for (; written < upTo; ++written) {
                // The two word indices cycle through all 16 word pairs every 16 books, and the
                // appended number makes every title distinct.
                const QByteArray title =
                    words[written % 4] + words[(written / 4) % 4] + QByteArray::number(written);
                // Authors repeat with a period of 997 books.
                const QByteArray author = authorWord + QByteArray::number(written % 997);
                const QByteArray pages = QByteArray::number(100 + written % 300);
                const QByteArray address =
                    "http://127.0.0.1:9/books/" + QByteArray::number(written) + "/T00001_00.QVT";
                const QByteArray bookId = "b" + QByteArray::number(written);
                CatalogueRecordView record;
                record.id = ++id;
                record.parentId = parent;
                record.texts[CatalogueTable::TextSlot(CatalogueField::ItemName)] = title;
                record.texts[CatalogueTable::TextSlot(CatalogueField::ParentName)] = parentName;
                record.texts[CatalogueTable::TextSlot(CatalogueField::Data1)] = bookId;
                record.texts[CatalogueTable::TextSlot(CatalogueField::Data2)] = author;
                record.texts[CatalogueTable::TextSlot(CatalogueField::Data3)] = pages;
                record.texts[CatalogueTable::TextSlot(CatalogueField::Data4)] = address;
                record.texts[CatalogueTable::TextSlot(CatalogueField::Flag)] = bookKind;
                record.texts[CatalogueTable::TextSlot(CatalogueField::BookFlag)] = notListed;
                table.appendRecord(record);
            }
        }
    }
    table.Close();
}

double processCpuSeconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    // The timer starts before anything else, so the figure includes application, settings and
    // window construction.
    QElapsedTimer sinceStart;
    sinceStart.start();
    // Write mode needs only a core application. A BOOKS argument that is not a number parses as 0
    // and writes only the 30,030 categories.
    if (argc == 4 && QByteArray(argv[1]) == "write") {
        QCoreApplication app(argc, argv);
        const QString folder = QString::fromLocal8Bit(argv[2]);
        QDir().mkpath(folder);
        writeCatalogue(QDir(folder).filePath(QStringLiteral("qvtinfo.cds")),
                       QByteArray(argv[3]).toLongLong());
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_windowstart write FOLDER BOOKS | FOLDER\n");
        return 2;
    }
    // The folder is prepared before the GuardedApplication is constructed. Because it is declared
    // first, it is destroyed after the application.
    QTemporaryDir work;
    prepareOffscreenProgram(work);
    platform::GuardedApplication app(argc, argv);
    // The catalogue is read relative to this folder, and qvthost.dat is written into it, so the
    // folder must exist and be writable; otherwise the exit code is 1.
    if (!QDir::setCurrent(QString::fromLocal8Bit(argv[1])))
        return 1;
    QFile host(QStringLiteral("qvthost.dat"));
    if (!host.open(QIODevice::WriteOnly) ||
        host.write("http://127.0.0.1:9/qvtlogin/servlet/\r\n") < 0)
        return 1;
    host.close();

    MemoryCredentialStore credentials;
    SettingsStore store(credentials);
    {
        ProgramWindows windows(store);
        TMainForm& form = windows.MainForm();
        // If the window does not start, the run ends with exit code 1 and prints no figures.
        if (!startWindow(form, 600000))
            return 1;
        // Wall time is taken as soon as the window has started, before getrusage and printing.
        const double startSeconds = double(sinceStart.nsecsElapsed()) / 1e9;
        rusage usage{};
        // On Linux, ru_maxrss is in kilobytes, so dividing by 1024 gives MB.
        getrusage(RUSAGE_SELF, &usage);
        // The count is the number of children of the first top-level item, or 0 when the tree is
        // empty.
        std::printf("window start: %.2f s, %.2f s CPU, peak %ld MB (%d root categories shown)\n",
                    startSeconds, processCpuSeconds(usage), usage.ru_maxrss / 1024,
                    form.TreeView->topLevelItem(0) ? form.TreeView->topLevelItem(0)->childCount()
                                                   : 0);
        form.close();
    }
    return 0;
}
