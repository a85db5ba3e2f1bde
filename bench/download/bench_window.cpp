// Fetches one book with TSingleDownload from a window-like program (a GUI application, offscreen
// platform) and samples the GUI thread's event loop with a 1 ms timer: prints the longest time
// it went without turning while the book was fetched.
// Usage: bench_window <first-page address> <destination folder> <title> <connections>
#include "download/TSingleDownload.h"
#include "settings/Settings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>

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

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: bench_window <address> <dest> <title> <connections>\n");
        return 2;
    }
    Settings settings;
    settings.DestDIR = QDir(args.at(2)).absolutePath() + QLatin1Char('/');
    settings.HttpNum = args.at(4).toUInt();
    settings.ReconnectNum = 2 * settings.HttpNum;

    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    sampler.setInterval(1);
    QObject::connect(&sampler, &QTimer::timeout, &app, [&] {
        longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });

    Finish finish;
    TSingleDownload engine(settings, &finish, nullptr);
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    sampler.start();
    try {
        // The fetch of bookinfo.txt waits in a nested event loop, which the sampler sees too.
        engine.StartDownload(args.at(1), args.at(3));
    } catch (const std::exception&) {
        return 1;
    }
    const int result = finish.result >= 0 ? finish.result : app.exec();
    longestGap = std::max(longestGap, sinceTick.nsecsElapsed());
    sampler.stop();
    engine.StopDownload();
    std::printf("longest gap %.1f ms, %u pages in %.3f s\n", double(longestGap) / 1e6,
                engine.DownloadedPages(), double(clock.nsecsElapsed()) / 1e9);
    return result;
}
