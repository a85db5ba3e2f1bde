// Fetches a served book with TSingleDownload under the transfer limits and measures, over a
// window of whole seconds after the first, the bytes the process's connections received from
// the line (the kernel's count of each TCP socket, TCP_INFO's bytes received; the connections
// are kept alive through the window) and the pages stored per second. Linux only. Prints the
// achieved rates, the limits and their ratio, and the largest and smallest second, which show
// whether the rate is smooth. (The book folder's size is no measure: a page reaches it whole, at
// its end.) Usage: bench_limits <first-page address> <destination folder> <connections> <rate>
// <requests/s>
//                     <seconds> [none]
//   rate as --limit-rate takes it (0: no limit); "none": no limits object at all, the engine as
//   it was before the limits, for a before/after of the unlimited speed in the same run.
//   seconds 0: fetch the whole book and print its wall and CPU seconds instead.
#include "download/TSingleDownload.h"
#include "net/RateText.h"
#include "net/TransferLimits.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <limits>
#include <vector>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

class Finish final : public QObject {
public:
    bool ended = false;

    bool event(QEvent* event) override {
        if (event->type() != WM_DLSTATE)
            return QObject::event(event);
        const auto state = static_cast<TDownloadEvent*>(event)->wParam();
        if (state == dlCompleted || state == dlError || state == dlInterrupted) {
            ended = true;
            QCoreApplication::exit(state == dlCompleted ? 0 : 1);
        }
        return true;
    }
};

qint64 receivedBytes() {
    qint64 bytes = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::Files | QDir::System)) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        tcp_info info{};
        socklen_t length = sizeof info;
        if (ok && getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
            length >= socklen_t(offsetof(tcp_info, tcpi_bytes_received) + 8))
            bytes += qint64(info.tcpi_bytes_received);
    }
    return bytes;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 7 && args.size() != 8) {
        std::fprintf(stderr, "usage: bench_limits <address> <dest> <connections> <rate> "
                             "<requests/s> <seconds> [none]\n");
        return 2;
    }
    const std::optional<qint64> rate = parseRate(args.at(4));
    const double requests = args.at(5).toDouble();
    const int seconds = args.at(6).toInt();
    const bool noLimits = args.size() == 8 && args.at(7) == QLatin1String("none");
    if (!rate || seconds < 0)
        return 2;

    Settings settings;
    settings.DestDIR = QDir(args.at(2)).absolutePath() + QLatin1Char('/');
    settings.HttpNum = args.at(3).toUInt();
    settings.ReconnectNum = 2 * settings.HttpNum;
    settings.Limits.RateLimit = *rate;
    settings.Limits.RequestsPerSecond = requests;
    if (!noLimits) {
        settings.LiveLimits = std::make_shared<TransferLimits>();
        settings.LiveLimits->apply(settings.Limits);
    }

    Finish finish;
    TSingleDownload engine(settings, &finish, nullptr);
    QElapsedTimer clock;
    clock.start();
    try {
        engine.StartDownload(args.at(1), QStringLiteral("bench"));
    } catch (const std::exception&) {
        return 1;
    }
    if (seconds == 0) {
        const int result = finish.ended ? 0 : QCoreApplication::exec();
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        engine.StopDownload();
        timespec cpu{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        std::printf("%s: %.3f s wall, %.3f s cpu, %u pages\n", noLimits ? "none" : "limits", wall,
                    double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9, engine.DownloadedPages());
        return result;
    }

    // Bytes and pages at each whole second from the first on.
    std::vector<qint64> bytesAt;
    std::vector<quint32> pagesAt;
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    sampler.setInterval(10);
    QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
        const qint64 due = qint64(bytesAt.size() + 1) * 1000;
        if (clock.elapsed() < due)
            return;
        bytesAt.push_back(receivedBytes());
        pagesAt.push_back(engine.DownloadedPages());
        if (int(bytesAt.size()) > seconds)
            QCoreApplication::exit(0);
    });
    sampler.start();
    if (!finish.ended)
        QCoreApplication::exec();
    engine.StopDownload();
    if (int(bytesAt.size()) <= seconds) {
        std::printf("the book ended after %zu s: make it larger\n", bytesAt.size());
        return 1;
    }

    const double achieved = double(bytesAt.back() - bytesAt.front()) / seconds;
    const double pagesPerSecond = double(pagesAt.back() - pagesAt.front()) / seconds;
    qint64 fastest = 0;
    qint64 slowest = std::numeric_limits<qint64>::max();
    for (std::size_t i = 1; i < bytesAt.size(); ++i) {
        fastest = std::max(fastest, bytesAt[i] - bytesAt[i - 1]);
        slowest = std::min(slowest, bytesAt[i] - bytesAt[i - 1]);
    }
    std::printf("connections %s rate %s: %.1f KB/s", qPrintable(args.at(3)), qPrintable(args.at(4)),
                achieved / 1024);
    if (*rate > 0)
        std::printf(" (%.3f of the limit)", achieved / double(*rate));
    std::printf(", seconds from %.1f to %.1f KB; %.2f pages/s", double(slowest) / 1024,
                double(fastest) / 1024, pagesPerSecond);
    if (requests > 0)
        std::printf(" (%.3f of the cap)", pagesPerSecond / requests);
    std::printf("\n");
    return 0;
}
