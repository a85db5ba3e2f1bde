// The download engine's load on the HTTP layer: 2000 small pages over 40 parallel components,
// each page into its own file, beside `curl --parallel --parallel-max 40` fetching the same
// pages from the same local server in the same run. Prints wall time and client CPU time of
// both, and their ratios (target: about 1 or below).
//
// Usage: bench_httpcli [pages] [page bytes] [rounds]

#include "net/THttpCli.h"
#include "tests/support/TestHttpServerThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Times two ways of fetching the same pages from one local test server and compares them. Each
// round first runs kParallel THttpCli components, where a component's OnRequestDone handler closes
// its file and starts it on the next unclaimed page, all inside one QEventLoop. Then it writes a
// curl config listing every URL and output file and runs curl as a child process. Wall time and
// client CPU time of both are collected for each round, and the medians and their ratios are
// printed at the end.
constexpr int kParallel = 40;

// Both fields are seconds; cpu is this thread's CPU time for the components and the children's CPU
// time for curl.
struct Figures {
    double wall = 0;
    double cpu = 0;
};

// Counts only the calling thread, so the server's work on its own thread stays out of the
// components' figure.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// RUSAGE_CHILDREN covers only children that have ended and been waited for, so the difference
// taken around one finished curl run is that run's user plus system time.
double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // Seconds and microseconds are summed apart; a microsecond sum over 1e6 is still right once
    // divided.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// As the engine does it: each component takes the next page when its own request ends.
Figures runComponents(const QString& baseUrl, const QString& folder, int pages) {
    std::vector<std::unique_ptr<THttpCli>> components;
    std::vector<std::unique_ptr<QFile>> files(kParallel);
    int next = 0;
    int stored = 0;
    int failed = 0;
    QEventLoop loop;

    // Claims the next page number, which names both the request (/p<n>) and the file (o<n>); once
    // every page is claimed the slot stays idle.
    auto startNext = [&](int slot) {
        if (next >= pages)
            return;
        const int page = next++;
        files[slot] = std::make_unique<QFile>(folder + QStringLiteral("/o%1").arg(page));
        files[slot]->open(QIODevice::WriteOnly);
        components[slot]->URL = baseUrl + QStringLiteral("/p%1").arg(page);
        components[slot]->setReceiveStream(files[slot].get());
        components[slot]->GetASync();
    };

    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = threadCpuSeconds();
    for (int slot = 0; slot < kParallel; ++slot) {
        components.push_back(std::make_unique<THttpCli>());
        // A failed request still counts towards stored, so the loop quits after exactly pages
        // completions; with 2000 pages the 40 slots keep refilling until next reaches 2000, then
        // the remaining slots drain.
        QObject::connect(components.back().get(), &THttpCli::OnRequestDone, &loop,
                         [&, slot](THttpCli*, int, quint16 error) {
                             failed += error != THttpCli::ErrorNone;
                             // Resetting the unique_ptr closes this page's file before the slot is
                             // reused for the next one.
                             files[slot].reset();
                             if (++stored == pages)
                                 loop.quit();
                             else
                                 startNext(slot);
                         });
    }
    for (int slot = 0; slot < kParallel; ++slot)
        startNext(slot);
    loop.exec();
    // CPU is read on this thread, which ran the event loop and all the components' handlers.
    const Figures figures{double(wall.nsecsElapsed()) / 1e9, threadCpuSeconds() - cpuBefore};
    if (failed > 0)
        std::fprintf(stderr, "THttpCli: %d failed requests\n", failed);
    return figures;
}

Figures runCurl(const QString& baseUrl, const QString& folder, int pages) {
    QFile config(folder + QStringLiteral("/curl.cfg"));
    if (!config.open(QIODevice::WriteOnly))
        return {};
    // Each page takes a url line and an output line, writing c<n> files beside the components'
    // o<n> files.
    for (int page = 0; page < pages; ++page)
        config.write(QStringLiteral("url = \"%1/p%2\"\noutput = \"%3/c%2\"\n")
                         .arg(baseUrl)
                         .arg(page)
                         .arg(folder)
                         .toUtf8());
    config.close();

    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = childrenCpuSeconds();
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("--silent"), QStringLiteral("--parallel"),
                QStringLiteral("--parallel-max"), QString::number(kParallel),
                QStringLiteral("--config"), config.fileName()});
    // A timeout of -1 waits for curl however long it runs.
    curl.waitForFinished(-1);
    const Figures figures{double(wall.nsecsElapsed()) / 1e9, childrenCpuSeconds() - cpuBefore};
    if (curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        std::fprintf(stderr, "curl failed: exit code %d\n", curl.exitCode());
    return figures;
}

// Takes a copy, so sorting leaves the caller's list as it was; with an even count it takes the
// upper of the two middle values, e.g. index 2 of 4.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int pages = args.size() > 1 ? args[1].toInt() : 2000;
    const int pageBytes = args.size() > 2 ? args[2].toInt() : 20000;
    const int rounds = args.size() > 3 ? args[3].toInt() : 5;

    // On a thread of its own, so that the server's work is not counted as the client's.
    TestHttpServerThread server;
    if (!server.listen())
        return 1;
    const QByteArray body(pageBytes, 'p');
    // Every request gets the same body of pageBytes copies of 'p', whatever its path.
    server.server().setHandler([body](const RecordedRequest&) { return TestResponse::ok(body); });

    std::vector<double> oursWall, oursCpu, curlWall, curlCpu;
    for (int round = 0; round < rounds; ++round) {
        // Alternating, so that a busy machine weighs on both alike.
        QTemporaryDir ourFolder;
        const Figures ours = runComponents(server.baseUrl(), ourFolder.path(), pages);
        QTemporaryDir curlFolder;
        const Figures peer = runCurl(server.baseUrl(), curlFolder.path(), pages);
        std::printf("round %d: THttpCli wall %.3f s cpu %.3f s | curl wall %.3f s cpu %.3f s\n",
                    round + 1, ours.wall, ours.cpu, peer.wall, peer.cpu);
        oursWall.push_back(ours.wall);
        oursCpu.push_back(ours.cpu);
        curlWall.push_back(peer.wall);
        curlCpu.push_back(peer.cpu);
    }
    std::printf("%d pages of %d bytes, %d at once, median of %d rounds\n", pages, pageBytes,
                kParallel, rounds);
    std::printf("THttpCli wall %.3f s, cpu %.3f s\n", median(oursWall), median(oursCpu));
    std::printf("curl     wall %.3f s, cpu %.3f s\n", median(curlWall), median(curlCpu));
    std::printf("ratio THttpCli/curl: wall %.2f, cpu %.2f (target about 1 or below)\n",
                median(oursWall) / median(curlWall), median(oursCpu) / median(curlCpu));
    return 0;
}
