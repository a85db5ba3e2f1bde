// The download list with 1,000, 10,000 and 30,000 books put into it and held back one by one,
// as `qvtdl add` and `qvtdl hold` (or Enter and 设置为不下载状态 in the window) do, over a
// catalogue of a hundred thousand books: CPU time per book, which should not grow with the
// list, beside the sqlite3 command-line tool setting BookFlag of the same books in the same
// catalogue file, one UPDATE a book in one transaction.
//
//   bench_list [CATALOGUE_BOOKS]      (default 100000)

#include "catalogue/CatalogueTable.h"
#include "download/DownloadQueue.h"
#include "download/TSingleDownload.h"
#include "settings/Settings.h"
#include "texts/Rc.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>

#include <sys/resource.h>

namespace {

// std::clock gives the process's CPU time, not wall time, so add and hold are timed as work done
// and time spent waiting on the disk does not count.
double cpuSeconds() {
    return double(std::clock()) / CLOCKS_PER_SEC;
}

// Only children that have ended and been reaped are counted here, so sqliteUpdates reads this
// before starting sqlite3 and again after it finishes; the difference is sqlite3's own user plus
// system time.
double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Books get IDs 2, 3, ...; category 1 holds them.
void fill(CatalogueTable& table, int books) {
    // The category row comes first, with ID 1 and ParentID 0, and every book below points at it
    // through ParentID 1.
    table.Append();
    table.SetField(CatalogueField::ID, 1);
    table.SetField(CatalogueField::ItemName, QByteArray("books"));
    table.SetField(CatalogueField::ParentID, 0);
    table.SetField(CatalogueField::Flag, QByteArray("2"));
    table.Post();
    // IDs run from 2 to books + 1, giving books rows; ssid starts at 10000002, so every title and
    // address is distinct.
    for (int id = 2; id <= books + 1; ++id) {
        const QByteArray ssid = QByteArray::number(10000000 + id);
        table.Append();
        table.SetField(CatalogueField::ID, id);
        table.SetField(CatalogueField::ItemName, "title " + ssid);
        table.SetField(CatalogueField::ParentID, 1);
        table.SetField(CatalogueField::Data2, QByteArray("author"));
        table.SetField(CatalogueField::Data3, QByteArray("120"));
        table.SetField(CatalogueField::Data4, "http://127.0.0.1/books/" + ssid + "/T00001_00.QVT");
        table.SetField(CatalogueField::Flag, QByteArray("9"));
        // Every book starts with the same BookFlag, so each timed loop in main begins from
        // identical rows.
        table.SetField(CatalogueField::BookFlag, qvt::notListedMarker());
        table.Post();
    }
}

// CPU seconds of sqlite3 setting BookFlag of books 2 .. count + 1, one statement a book.
double sqliteUpdates(const QString& database, int count) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    // With no sqlite3 on the PATH this returns 0, and main then prints 0 us and a ratio of 0.
    if (program.isEmpty())
        return 0;
    // All the UPDATEs sit in one transaction, so sqlite3 commits once rather than once per
    // statement; count 1000 gives 1000 UPDATE lines between BEGIN and COMMIT.
    QByteArray script = "BEGIN;\n";
    for (int id = 2; id <= count + 1; ++id)
        script += "UPDATE catalogue SET BookFlag = X'C1D0B1EDCEB4CFC2D4D8' WHERE ID = " +
                  QByteArray::number(id) + ";\n";
    script += "COMMIT;\n";
    QProcess process;
    const double before = childrenCpuSeconds();
    process.start(program, {QStringLiteral("-batch"), database});
    process.write(script);
    // Closing the write channel lets sqlite3 see the end of its input and exit; without it,
    // waitForFinished(-1) would wait forever.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    return process.exitCode() == 0 ? childrenCpuSeconds() - before : 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The argument is raised to at least 30000 because the largest round adds books 2 to 30001;
    // "5000" or a non-number (toInt gives 0) both become 30000.
    const int books = argc > 1 ? std::max(30000, QByteArray(argv[1]).toInt()) : 100000;
    QTemporaryDir dir;
    Settings settings;
    settings.DestDIR = dir.filePath(QStringLiteral("books/"));
    const QString file = dir.filePath(QStringLiteral("qvtinfo.cds"));
    {
        CatalogueTable table(file);
        table.Open();
        fill(table, books);
        table.Close();
    }
    std::printf("download list over a catalogue of %d books; CPU per book\n", books);
    std::printf("%8s %12s %12s %14s %12s\n", "books", "add", "hold", "sqlite3 UPDATE",
                "add / sqlite3");
    double firstAdd = 0;
    double firstHold = 0;
    double worstAdd = 0;
    double worstHold = 0;
    for (const int count : {1000, 10000, 30000}) {
        CatalogueTable table(file);
        table.Open();
        TSingleDownload engine(settings, nullptr, nullptr);
        DownloadQueue queue(
            table, engine, settings, [](const QByteArray& t) { return t; }, nullptr);
        // The list is rebuilt before the clock starts, so its cost is not counted in add.
        queue.refill();
        double start = cpuSeconds();
        for (int id = 2; id <= count + 1; ++id)
            queue.addBook(id);
        // This is microseconds per book: for example, 0.02 s of CPU over 1000 books is 20 us.
        const double add = (cpuSeconds() - start) / count * 1e6;
        start = cpuSeconds();
        for (int id = 2; id <= count + 1; ++id)
            queue.hold(queue.rowOfBook(id));
        const double hold = (cpuSeconds() - start) / count * 1e6;
        // The file is removed first because QFile::copy does not overwrite, so each round's
        // sqlite3 run starts from a fresh copy of the catalogue.
        QFile::remove(dir.filePath(QStringLiteral("peer.db")));
        QFile::copy(file, dir.filePath(QStringLiteral("peer.db")));
        const double peer =
            sqliteUpdates(dir.filePath(QStringLiteral("peer.db")), count) / count * 1e6;
        std::printf("%8d %9.2f us %9.2f us %11.2f us %12.2f\n", count, add, hold, peer,
                    peer > 0 ? add / peer : 0.0);
        // The 1000-book round is the baseline, so its own ratios are 1.
        if (firstAdd == 0) {
            firstAdd = add;
            firstHold = hold;
        }
        // For example, add at 2.0 us for 1000 books and 2.8 us for 30000 books gives a growth of
        // 1.4, which meets the target.
        worstAdd = std::max(worstAdd, add / firstAdd);
        worstHold = std::max(worstHold, hold / firstHold);
    }
    const double worst = std::max(worstAdd, worstHold);
    std::printf("largest growth per book from 1,000 books: add %.2f, hold %.2f [target <= 1.5: "
                "%s]\n",
                worstAdd, worstHold, worst <= 1.5 ? "met" : "MISSED");
    return 0;
}
