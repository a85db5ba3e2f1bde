// Fetches one book with TSingleDownload, without a window, and prints the wall seconds.
// Usage: bench_download <first-page address> <destination folder> <title> <connections> [threads]
#include "download/TSingleDownload.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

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
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5 && args.size() != 6) {
        std::fprintf(stderr,
                     "usage: bench_download <address> <dest> <title> <connections> [threads]\n");
        return 2;
    }
    Settings settings;
    settings.DestDIR = QDir(args.at(2)).absolutePath() + QLatin1Char('/');
    settings.HttpNum = args.at(4).toUInt();
    settings.ReconnectNum = 2 * settings.HttpNum;

    Finish finish;
    TSingleDownload engine(settings, &finish, nullptr);
    if (args.size() == 6)
        engine.setTransferThreads(args.at(5).toInt());
    QElapsedTimer clock;
    clock.start();
    try {
        engine.StartDownload(args.at(1), args.at(3));
    } catch (const std::exception&) {
        return 1;
    }
    const int result = finish.result >= 0 ? finish.result : app.exec();
    engine.StopDownload();
    std::printf("%.3f s, %u pages\n", double(clock.nsecsElapsed()) / 1e9, engine.DownloadedPages());
    return result;
}
