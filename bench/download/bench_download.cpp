// Fetches one book with TSingleDownload, without a window, and prints the wall seconds.
// With --window, it runs as a window-like program does (a GUI application; run it with the
// offscreen platform) and samples the GUI thread's event loop with a 1 ms timer: it prints the
// longest time the loop went without turning while the book was fetched. With --no-record,
// the pages go into no manifest: record.sh weighs what recording them costs.
// Usage: bench_download [--window] [--no-record] <first-page address> <destination folder>
//                       <title> <connections> [threads]
#include "download/TSingleDownload.h"
#include "settings/Settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

class Finish final : public QObject {
public:
    int result = -1;

    bool event(QEvent* event) override {
        if (event->type() != WM_DLSTATE)
            return QObject::event(event);
        const auto state = static_cast<TDownloadEvent*>(event)->wParam();
        if (state == dlCompleted || state == dlError || state == dlInterrupted) {
            result = state == dlCompleted ? 0 : 1;
            QCoreApplication::exit(result);
        }
        return true;
    }
};

// The longest time between two turns of the event loop of the thread that starts it.
class LoopSampler final {
public:
    LoopSampler() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { tick(); });
        sinceTick_.start();
        timer_.start();
    }
    qint64 longestGapNs() {
        tick();
        return longest_;
    }

private:
    void tick() {
        longest_ = std::max(longest_, sinceTick_.nsecsElapsed());
        sinceTick_.restart();
    }

    QTimer timer_;
    QElapsedTimer sinceTick_;
    qint64 longest_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    const auto given = [argc, argv](const char* option) {
        return std::any_of(argv + 1, argv + argc,
                           [option](const char* arg) { return std::strcmp(arg, option) == 0; });
    };
    const bool window = given("--window");
    const bool record = !given("--no-record");
    const std::unique_ptr<QCoreApplication> app =
        window ? std::make_unique<QGuiApplication>(argc, argv)
               : std::make_unique<QCoreApplication>(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeAll(QStringLiteral("--window"));
    args.removeAll(QStringLiteral("--no-record"));
    if (args.size() != 5 && args.size() != 6) {
        std::fprintf(stderr, "usage: bench_download [--window] [--no-record] <address> <dest> "
                             "<title> <connections> [threads]\n");
        return 2;
    }
    Settings settings;
    settings.DestDIR = QDir(args.at(2)).absolutePath() + QLatin1Char('/');
    settings.HttpNum = args.at(4).toUInt();
    settings.ReconnectNum = 2 * settings.HttpNum;

    Finish finish;
    TSingleDownload engine(settings, &finish, nullptr);
    engine.setRecordPages(record);
    if (args.size() == 6)
        engine.setTransferThreads(args.at(5).toInt());
    std::unique_ptr<LoopSampler> sampler;
    if (window)
        sampler = std::make_unique<LoopSampler>();
    QElapsedTimer clock;
    clock.start();
    try {
        // The fetch of bookinfo.txt waits in a nested event loop, which the sampler sees too.
        engine.StartDownload(args.at(1), args.at(3));
    } catch (const std::exception&) {
        return 1;
    }
    const int result = finish.result >= 0 ? finish.result : QCoreApplication::exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    engine.StopDownload();
    if (sampler)
        std::printf("longest gap %.1f ms, ", double(sampler->longestGapNs()) / 1e6);
    std::printf("%.3f s, %u pages\n", seconds, engine.DownloadedPages());
    return result;
}
