// Mirrors a whole library from a servlet (run.sh starts the demo server on a generated library)
// with no pause between requests, saving every two seconds as a front end would, and reports
// the time, requests per second and the program's peak memory, beside the sqlite3
// command-line tool loading the same records into a table of its own. Then times opening the
// largest book categories through the core: the table selection and the list a view shows.
//
//   bench_mirror SERVLET_URL [RESPONSE_FOLDER]
//
// RESPONSE_FOLDER puts the file the answers pass through elsewhere than the temporary folder,
// e.g. on /dev/shm, to show what that file costs on a disk.

#include "catalogue/CatalogueBrowser.h"
#include "catalogue/CatalogueMirror.h"
#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

// A line of /proc/self/status in MB, where the system has one.
double statusMegabytes(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// Every record as a line of tab-separated fields, for sqlite3's .import.
bool writeRecords(CatalogueTable& table, const QString& path) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    table.setFilter({});
    table.setFiltered(false);
    QByteArray line;
    for (table.First(); !table.Eof(); table.Next()) {
        line.clear();
        for (int field = 0; field <= int(CatalogueField::BookFlag); ++field) {
            if (field > 0)
                line += '\t';
            line += table.AsString(CatalogueField(field));
        }
        line += '\n';
        out.write(line);
    }
    return out.error() == QFileDevice::NoError;
}

// CPU seconds of the finished child processes so far.
double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct PeerRun {
    double seconds = 0;
    double cpuSeconds = 0;
};

PeerRun sqliteImport(const QString& records, const QString& database) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (program.isEmpty())
        return {};
    const QByteArray script = "CREATE TABLE catalogue (ID INTEGER PRIMARY KEY, ItemName BLOB, "
                              "ParentID INTEGER, ParentName BLOB, Data1 BLOB, Data2 BLOB, "
                              "Data3 BLOB, Data4 BLOB, Flag BLOB, BookFlag BLOB);\n"
                              ".mode tabs\n"
                              ".import '" +
                              QFile::encodeName(records) + "' catalogue\n";
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    const double cpuBefore = childrenCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    process.start(program, {QStringLiteral("-batch"), database});
    process.write(script);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (process.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", process.readAllStandardError().constData());
        return {};
    }
    return {seconds, childrenCpuSeconds() - cpuBefore};
}

// The book categories with the most books, largest first.
QList<std::pair<qint32, int>> largestBookCategories(CatalogueTable& table, int count) {
    QHash<qint32, int> books;
    table.setFilter("Data3 <> ''");
    table.setFiltered(true);
    for (table.First(); !table.Eof(); table.Next())
        ++books[table.AsInteger(CatalogueField::ParentID)];
    QList<std::pair<qint32, int>> sizes;
    for (auto it = books.cbegin(); it != books.cend(); ++it)
        sizes.append({it.key(), it.value()});
    std::sort(sizes.begin(), sizes.end(),
              [](const auto& a, const auto& b) { return a.second > b.second; });
    return sizes.first(std::min<qsizetype>(count, sizes.size()));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_mirror SERVLET_URL [RESPONSE_FOLDER]\n");
        return 2;
    }
    QTemporaryDir dir;
    const Settings settings;
    CatalogueTable table(dir.filePath(QStringLiteral("qvtinfo.cds")));
    table.Open();
    CatalogueProtocol protocol(table, settings);
    protocol.setResponseFolder(argc > 2 ? QString::fromLocal8Bit(argv[2]) : dir.path());
    protocol.setHostUrl(QString::fromLocal8Bit(argv[1]));
    CatalogueMirror mirror(table, protocol);
    mirror.setOptions({0ms, 5, 2s, 1.0});

    const double memoryBefore = statusMegabytes("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    const std::clock_t cpuStart = std::clock();
    CatalogueMirror::Outcome outcome = CatalogueMirror::Outcome::Failed;
    QString message;
    QObject::connect(&mirror, &CatalogueMirror::finished, &app,
                     [&](CatalogueMirror::Outcome o, const QString& m) {
                         outcome = o;
                         message = m;
                         QCoreApplication::quit();
                     });
    mirror.start({}, false);
    QCoreApplication::exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double cpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    if (outcome != CatalogueMirror::Outcome::Completed) {
        std::fprintf(stderr, "the mirror did not complete: %s\n", qPrintable(message));
        return 1;
    }
    const MirrorProgress progress = mirror.progress();
    const double peak = statusMegabytes("VmHWM:");
    table.setFilter({});
    table.setFiltered(false);
    const int records = table.RecordCount();

    std::printf("mirror of %s, answers through %s\n", argv[1],
                qPrintable(protocol.responseFolder()));
    std::printf("%-28s %9d categories, %lld books, %d records\n", "fetched",
                progress.categoriesDone, static_cast<long long>(progress.booksFound), records);
    std::printf("%-28s %9.3f s   %d requests, %.0f requests/s, %.2f s CPU\n", "mirror (no pause)",
                seconds, progress.requests, progress.requests / seconds, cpuSeconds);
    std::printf("%-28s %9.1f us   (%d books)\n", "walk CPU per category",
                cpuSeconds / std::max(1, progress.categoriesDone) * 1e6, records);
    std::printf("%-28s %9.1f MB   (resident before the walk %.1f MB)\n", "peak memory", peak,
                memoryBefore);

    const QString recordFile = dir.filePath(QStringLiteral("records.tsv"));
    const PeerRun peer = writeRecords(table, recordFile)
                             ? sqliteImport(recordFile, dir.filePath(QStringLiteral("peer.db")))
                             : PeerRun{};
    if (peer.seconds > 0)
        std::printf("%-28s %9.3f s   %.2f s CPU; ratio mirror / sqlite3 %.1f (CPU %.1f)\n",
                    "sqlite3 .import of the same", peer.seconds, peer.cpuSeconds,
                    seconds / peer.seconds, cpuSeconds / peer.cpuSeconds);
    else
        std::printf("sqlite3 not found or failed: no peer figure\n");

    // What a double-click on a category whose books are in the table costs the core.
    CatalogueBrowser browser(table, protocol);
    for (const auto& [id, books] : largestBookCategories(table, 3)) {
        if (books < 9000)
            break;
        double best = 1e30;
        qsizetype listed = 0;
        for (int round = 0; round < 5; ++round) {
            QElapsedTimer openTimer;
            openTimer.start();
            listed = browser.open(id, "name", false).children.size();
            best = std::min(best, openTimer.nsecsElapsed() / 1e6);
        }
        std::printf("%-28s %9.1f ms   %lld books [target < 100 ms: %s]\n", "open a book category",
                    best, static_cast<long long>(listed), best < 100 ? "met" : "MISSED");
    }
    return 0;
}
