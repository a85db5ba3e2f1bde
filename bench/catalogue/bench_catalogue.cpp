// The catalogue table with a million records of realistic GB2312 titles and authors: loading,
// saving, a prefix selection and a match-anywhere search, each beside the sqlite3 command-line
// tool doing the same work on the same file in the same run. Prints each figure, the ratio
// (ours / sqlite3: below 1 is faster) and the table's resident memory.
//
//   bench_catalogue [records]      (default 1000000)

#include "catalogue/CatalogueTable.h"
#include "catalogue/TextMatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Every timed figure, both ours and sqlite3's, is the best of this many runs.
constexpr int Rounds = 3;

// Resident memory in MB, where the system tells it.
double residentMegabytes() {
    // The VmRSS line is in kB: "VmRSS:   12345 kB" becomes "12345" and then 12345 / 1024 ≈ 12.1
    // MB. The function returns -1 without /proc or without that line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Called after the filled table is destroyed, so the heap it freed does not inflate the resident
// figure taken before the load.
void releaseFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

// The best time starts at 1e30, so the first run always replaces it.
double bestSeconds(const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < Rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    return best;
}

class Peer {
public:
    // The program path is empty when sqlite3 is not on the PATH; main then skips every peer
    // figure.
    Peer()
        : program_(QStandardPaths::findExecutable(QStringLiteral("sqlite3"))) {}
    bool found() const { return !program_.isEmpty(); }

    // Wall time of one sqlite3 run, its output thrown away.
    double run(const QString& database, const QByteArray& sql) const {
        // Waits without a time limit. A nonzero exit is reported on stderr, but its time is still
        // returned and compared.
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        process.start(program_, {QStringLiteral("-batch"), database, QString::fromLatin1(sql)});
        // The statement carries GB2312 bytes; pass them through as bytes.
        process.waitForFinished(-1);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (process.exitCode() != 0)
            std::fprintf(stderr, "sqlite3 failed: %s\n",
                         process.readAllStandardError().constData());
        return seconds;
    }
    // The before callback runs outside the timed part of each round, for example to delete the
    // copy, since VACUUM INTO refuses an existing non-empty target.
    double best(const QString& database, const QByteArray& sql,
                const std::function<void()>& before = {}) const {
        double best = 1e30;
        for (int i = 0; i < Rounds; ++i) {
            if (before)
                before();
            best = std::min(best, run(database, sql));
        }
        return best;
    }

private:
    QString program_;
};

// The fixed seed makes every run generate the same table, as long as the calls keep their order on
// the shared engine.
class Generator {
public:
    // Each character is one lead and one trail byte, so hanzi(n) returns 2n bytes.
    QByteArray hanzi(int count) {
        QByteArray text;
        for (int i = 0; i < count; ++i) {
            // The first level of GB2312: rows 0xB0 to 0xD7.
            const int lead = leadDist_(random_);
            const int trail = lead == 0xD7 ? trailLastRow_(random_) : trailDist_(random_);
            text += static_cast<char>(lead);
            text += static_cast<char>(trail);
        }
        return text;
    }
    // A title has 10 to 20 characters; one title in eight gets " (Vol. k)" with k from 1 to 9.
    QByteArray title() {
        QByteArray text = hanzi(countDist_(random_));
        if (random_() % 8 == 0)
            text += QByteArrayLiteral(" (Vol. ") + QByteArray::number(int(random_() % 9 + 1)) + ')';
        return text;
    }
    QByteArray author() { return hanzi(3 + int(random_() % 4)); }
    // Both ends are included: number(40, 900) returns 40 to 900.
    int number(int from, int to) { return from + int(random_() % unsigned(to - from + 1)); }

private:
    std::mt19937 random_{20061213};
    std::uniform_int_distribution<int> leadDist_{0xB0, 0xD7};
    std::uniform_int_distribution<int> trailDist_{0xA1, 0xFE};
    std::uniform_int_distribution<int> trailLastRow_{0xA1, 0xF9};
    std::uniform_int_distribution<int> countDist_{10, 20};
};

const QByteArray NotListed("\xCE\xB4\xC1\xD0\xB1\xED");

// The first records/500 ids (at least 1) are categories; 1,000,000 records give 2,000. Ids 1 to 20
// are roots; later categories go under a random root. Books continue the ids and hang under
// categories from 21 upward.
void fill(CatalogueTable& table, int records) {
    Generator gen;
    const int categories = std::max(1, records / 500);
    std::vector<QByteArray> names;
    for (int id = 1; id <= categories; ++id) {
        names.push_back(gen.hanzi(4));
        table.Append();
        table.SetField(CatalogueField::ID, id);
        table.SetField(CatalogueField::ItemName, names.back());
        table.SetField(CatalogueField::ParentID, id <= 20 ? 0 : gen.number(1, 20));
        table.SetField(CatalogueField::ParentName, id <= 20 ? QByteArray("0") : names[0]);
        table.SetField(CatalogueField::Data1, QByteArray::number(100000 + id));
        table.SetField(CatalogueField::Flag, id <= 20 ? "0" : "2");
        table.Post();
    }
    for (int id = categories + 1; id <= records; ++id) {
        // The modulo keeps the name lookup in range when there are fewer than 21 categories.
        const int parent = gen.number(21, std::max(21, categories));
        const QByteArray ssid = QByteArray::number(10000000 + id);
        table.Append();
        table.SetField(CatalogueField::ID, id);
        table.SetField(CatalogueField::ItemName, gen.title());
        table.SetField(CatalogueField::ParentID, parent);
        table.SetField(CatalogueField::ParentName, names[std::size_t(parent - 1) % names.size()]);
        table.SetField(CatalogueField::Data1, ssid);
        table.SetField(CatalogueField::Data2, gen.author());
        table.SetField(CatalogueField::Data3, QByteArray::number(gen.number(40, 900)));
        table.SetField(CatalogueField::Data4, "http://202.96.31.40:9080/disk3/04/" + ssid.right(4) +
                                                  "/" + ssid + "/T00001_00.QVT");
        table.SetField(CatalogueField::Flag, QByteArray("9"));
        table.SetField(CatalogueField::BookFlag, NotListed);
        table.Post();
    }
}

// For example, ours 1.2 s against sqlite3 0.8 s gives a ratio of 1.5, which meets a target of 2.0.
// A peer of 0 (sqlite3 missing) prints our time alone.
void report(const char* what, double ours, double peer, const char* peerWork, double target) {
    if (peer > 0) {
        const double ratio = ours / peer;
        std::printf("%-26s %9.3f s   sqlite3 %9.3f s (%s)   ratio %6.3f  [target <= %.1f: %s]\n",
                    what, ours, peer, peerWork, ratio, target, ratio <= target ? "met" : "MISSED");
    } else {
        std::printf("%-26s %9.3f s\n", what, ours);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A non-numeric argument parses as 0 and is raised to 100.
    const int records = argc > 1 ? std::max(100, QByteArray(argv[1]).toInt()) : 1000000;
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("qvtinfo.cds"));
    const QString copy = dir.filePath(QStringLiteral("copy.cds"));
    Peer peer;
    if (!peer.found())
        std::printf("sqlite3 not found: figures without peers\n");

    std::printf("catalogue table, %d records\n", records);
    double save = 0;
    {
        CatalogueTable table(file);
        table.Open();
        QElapsedTimer timer;
        timer.start();
        fill(table, records);
        std::printf("%-26s %9.3f s\n", "append and post", timer.nsecsElapsed() / 1e9);
        // The table goes out of scope at the end of this block, so the load below reads the file
        // written by the last save round.
        save = bestSeconds([&] {
            QFile::remove(file);
            table.setFileName(copy);
            table.setFileName(file); // the whole table is written again
            table.Save();
        });
    }
    releaseFreedMemory();
    // Removing the copy before each round lets VACUUM INTO write a fresh file every time.
    const double savePeer = peer.found()
                                ? peer.best(file, "VACUUM INTO '" + QFile::encodeName(copy) + "'",
                                            [&] { QFile::remove(copy); })
                                : 0;
    // VACUUM INTO copies stored records page by page without decoding them: a floor no writer
    // of values reaches. INSERT ... SELECT with a WHERE clause (which turns off SQLite's
    // record-copy shortcut) writes each row's values through the insert path as we do.
    const QByteArray rowByRow = "ATTACH '" + QFile::encodeName(copy) +
                                "' AS out; CREATE TABLE out.catalogue (ID INTEGER PRIMARY KEY, "
                                "ItemName BLOB, ParentID INTEGER, ParentName BLOB, Data1 BLOB, "
                                "Data2 BLOB, Data3 BLOB, Data4 BLOB, Flag BLOB, BookFlag BLOB); "
                                "INSERT INTO out.catalogue SELECT * FROM catalogue WHERE ID IS "
                                "NOT NULL";
    const double rowPeer =
        peer.found() ? peer.best(file, rowByRow, [&] { QFile::remove(copy); }) : 0;
    // The same save time is compared with both sqlite3 ways of writing the file.
    report("save (whole file)", save, rowPeer, "INSERT..SELECT rows", 2.0);
    report("save (whole file)", save, savePeer, "VACUUM INTO", 2.0);

    // The readings taken before and after the first Open give the table's own memory, which is
    // reported at the end.
    const double before = residentMegabytes();
    CatalogueTable table(file);
    QElapsedTimer timer;
    timer.start();
    table.Open();
    double load = timer.nsecsElapsed() / 1e9;
    const double after = residentMegabytes();
    // The first, cold open competes with three fresh tables opened one after another, each
    // destroyed when its lambda returns.
    load = std::min(load, bestSeconds([&] {
                        CatalogueTable again(file);
                        again.Open();
                    }));
    const double loadPeer = peer.found() ? peer.best(file, "SELECT * FROM catalogue") : 0;
    report("load", load, loadPeer, "SELECT * to /dev/null", 2.0);

    // A few changed rows: what the program writes at most exits.
    table.setFiltered(true);
    const double incremental = bestSeconds([&] {
        for (int id = 1000; id < 1000 + 100; ++id) {
            table.setFilter("ID=" + QByteArray::number(id));
            table.Edit();
            table.SetField(CatalogueField::BookFlag, QByteArray("x"));
            table.Post();
        }
        table.Save();
    });
    std::printf("%-26s %9.3f s\n", "save (100 changed rows)", incremental);

    // A prefix taken from a real title, so the selection is not empty.
    table.setFilter("ID=" + QByteArray::number(records / 2));
    // GB2312 characters are two bytes, so left(2) is the title's first character and mid(4, 2) its
    // third. Record records/2 is always a book, so its title has at least 10 characters.
    const QByteArray prefix = table.AsString(CatalogueField::ItemName).left(2);
    // Categories have no Data3, so the Data3 <> '' condition keeps only books, as the sqlite3
    // WHERE clause does.
    const QByteArray expression = "Data3 <> '' and ItemName='" + prefix + "*'";
    int prefixCount = 0;
    const double prefixTime = bestSeconds([&] {
        table.setFilter(expression);
        // The filter is set inside the timed work, so every round evaluates it again.
        prefixCount = table.RecordCount();
    });
    const double prefixPeer =
        peer.found() ? peer.best(file, "SELECT ID FROM catalogue WHERE Data3 <> '' AND ItemName "
                                       "LIKE '" +
                                           prefix + "%'")
                     : 0;
    report("prefix selection", prefixTime, prefixPeer, "LIKE 'x%'", 1.0);
    std::printf("%-26s %9d records\n", "", prefixCount);

    const QByteArray needle = table.AsString(CatalogueField::ItemName).mid(4, 2);
    // Clears the ID filter left by the prefix step before the anywhere search.
    table.setFilter({});
    // The buffer is reused for every record through the reference capture.
    QByteArray upper;
    int anywhereCount = 0;
    const double anywhere = bestSeconds([&] {
        // Upper-casing only Latin letters matches sqlite3's default upper(), which folds only
        // ASCII, so both searches compare the same bytes.
        table.setOnFilterRecord([&](const CatalogueTable& t) {
            textmatch::latinUpperInto(t.TextView(CatalogueField::ItemName), upper);
            return textmatch::containsCharacters(upper, needle);
        });
        table.setFilter("Data3 <> ''");
        anywhereCount = table.RecordCount();
        // Removing the callback inside the timed work keeps it out of later filters and gives
        // every round the same setup cost.
        table.setOnFilterRecord({});
    });
    const double anywherePeer =
        peer.found() ? peer.best(file, "SELECT ID FROM catalogue WHERE Data3 <> '' AND "
                                       "instr(upper(ItemName), '" +
                                           needle + "') > 0")
                     : 0;
    report("anywhere search", anywhere, anywherePeer, "instr(upper())", 1.0);
    std::printf("%-26s %9d records\n", "", anywhereCount);

    // If /proc is missing, both readings are -1 and the growth shows as 0.
    std::printf("%-26s %9.1f MB   (process %.1f MB) [target < 300 MB: %s]\n", "table in memory",
                after - before, after, after - before < 300 ? "met" : "MISSED");
    return 0;
}
