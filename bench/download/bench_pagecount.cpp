// A book folder of 50,000 pages: counting its page files with one directory scan beside
// QDir::entryList (which builds the list of names), and how long the download list's rebuild
// keeps the calling thread (the window's) when that book is listed: the count itself runs on a
// worker thread.
//
//   bench_pagecount [PAGES]      (default 50000)

#include "catalogue/CatalogueTable.h"
#include "download/DownloadQueue.h"
#include "download/PageFiles.h"
#include "download/TSingleDownload.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

// The best of five runs, in milliseconds.
template <typename Work> double bestMs(Work work) {
    // Starting high lets the first round replace this value; the minimum is kept, so rounds of 12,
    // 9 and 10 ms report 9 and a cold first scan does not count.
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // At least one page is written: a non-numeric argument gives 0, which becomes 1.
    const int pages = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 50000;
    QTemporaryDir dir;
    Settings settings;
    settings.DestDIR = dir.filePath(QStringLiteral("books")) + QLatin1Char('/');
    const QString folder = settings.DestDIR + QStringLiteral("big");
    QDir().mkpath(folder);
    for (int page = 1; page <= pages; ++page) {
        // Names are zero-padded to five digits, such as T00001_00.QVT; the files stay empty, since
        // only their names are counted.
        QFile file(folder + QStringLiteral("/T%1_00.QVT").arg(page, 5, 10, QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }

    quint32 counted = 0;
    const double scan = bestMs([&] { counted = countPageFiles(folder); });
    qsizetype listed = 0;
    // QDir name filters are case-insensitive by default, so *.qvt finds the .QVT pages; NoSort
    // leaves out the cost of sorting.
    const double entryList = bestMs([&] {
        listed =
            QDir(folder)
                .entryList({QStringLiteral("*.qvt")},
                           QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                           QDir::NoSort)
                .size();
    });
    std::printf("a folder of %d pages\n", pages);
    std::printf("%-34s %8.1f ms  (%u pages)\n", "one directory scan", scan, counted);
    // A ratio above 1 means entryList took longer than the single scan.
    std::printf("%-34s %8.1f ms  (%lld pages), ratio %.1f\n", "QDir::entryList", entryList,
                static_cast<long long>(listed), entryList / scan);

    CatalogueTable table(dir.filePath(QStringLiteral("qvtinfo.cds")));
    table.Open();
    table.Append();
    table.SetField(CatalogueField::ID, 1);
    table.SetField(CatalogueField::ItemName, QByteArray("big"));
    table.SetField(CatalogueField::ParentID, 0);
    table.SetField(CatalogueField::Data3, QByteArray::number(pages));
    table.SetField(CatalogueField::Data4, QByteArray("http://127.0.0.1/big/T00001_00.QVT"));
    table.SetField(CatalogueField::BookFlag, QByteArray("\xCF\xC2\xD4\xD8\xCD\xEA\xB3\xC9"));
    table.Post();
    TSingleDownload engine(settings, nullptr, nullptr);
    DownloadQueue queue(
        table, engine, settings, [](const QByteArray& t) { return t; }, nullptr);
    // Only the calling thread's share is timed, because the count itself runs on a worker; each of
    // the five rounds rebuilds the list again.
    const double refill = bestMs([&] { queue.refill(); });
    // Without this wait, entry(0).downloadedPages could be read before the worker had stored its
    // count.
    queue.waitForPageCounts();
    std::printf("%-34s %8.1f ms  (%u pages shown once counted) [target <= 50 ms: %s]\n",
                "list rebuilt, the caller's share", refill, queue.entry(0).downloadedPages,
                refill <= 50 ? "met" : "MISSED");
    return 0;
}
