// How the engine rides out a failing server in the middle of a book, with the default settings
// (10 connections, 3 retries each: 30 failed requests per book). A third into the book the
// server either answers every request with "503, Retry-After: 2" or vanishes (stops listening
// and drops its connections); after the given seconds it is back on the same port. Prints per
// case whether the book completed byte for byte, the wall time, the failed requests of the job,
// how many of them fell into the down time, and for a 503 spell the requests the server
// received in its first Retry-After period and the most in any later one.
//
// Usage: bench_outage [SECONDS...]   (default: 20 30)
#include "download/TSingleDownload.h"
#include "settings/Settings.h"
#include "tests/support/ServedBooks.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int Pages = 600;
constexpr int PageBytes = 16 * 1024;
constexpr int RetryAfterSeconds = 2;

class Outcome final : public QObject {
public:
    int state = 0; // dlCompleted, dlError or dlInterrupted once the job has ended

    bool event(QEvent* event) override {
        if (event->type() != WM_DLSTATE)
            return QObject::event(event);
        const auto posted = static_cast<TDownloadEvent*>(event)->wParam();
        if (state == 0 && (posted == dlCompleted || posted == dlError || posted == dlInterrupted)) {
            state = int(posted);
            QCoreApplication::exit(0);
        }
        return true;
    }
};

void runCase(bool vanish, int downSeconds) {
    QTemporaryDir root;
    const QDir dir(root.path());
    dir.mkpath(QStringLiteral("server/book"));
    dir.mkpath(QStringLiteral("dest"));
    const QString served = dir.filePath(QStringLiteral("server/book/"));
    QByteArray info = "text_number=" + QByteArray::number(Pages) + "\r\n";
    for (int i = 0; i < 10; ++i)
        info += "remark_" + QByteArray::number(i) + "=-\r\n";
    writeFile(served + QStringLiteral("bookinfo.txt"), info);
    QRandomGenerator random(20261213);
    for (int page = 1; page <= Pages; ++page) {
        QByteArray body(PageBytes, Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32*>(body.data()), PageBytes / 4);
        writeFile(served + pageName(page), body);
    }

    TestHttpServer server;
    server.listen();
    server.serveFolder(dir.filePath(QStringLiteral("server")), "/books/");
    Settings settings;
    settings.DestDIR = dir.filePath(QStringLiteral("dest")) + QLatin1Char('/');
    settings.HttpNum = 10;
    settings.ReconnectNum = 3 * settings.HttpNum;
    Outcome outcome;
    TSingleDownload engine(settings, &outcome, nullptr);

    QElapsedTimer clock;
    qint64 downAtMs = -1;
    qint64 upAtMs = -1;
    quint32 failedBeforeDown = 0;
    quint32 failedWhileDown = 0;
    QList<qint64> requestsWhileDown; // ms after the server went down
    QObject::connect(&server, &TestHttpServer::requestReceived, &server, [&] {
        if (downAtMs >= 0 && upAtMs < 0)
            requestsWhileDown << clock.elapsed() - downAtMs;
        if (downAtMs >= 0 || server.requestCount() < Pages / 3)
            return;
        downAtMs = clock.elapsed();
        failedBeforeDown = engine.FailedRequests();
        if (vanish) {
            server.goAway();
        } else {
            server.setSpell(TestResponse::withStatus(503).withHeader(
                "Retry-After", QByteArray::number(RetryAfterSeconds)));
        }
        QTimer::singleShot(downSeconds * 1000, &server, [&] {
            upAtMs = clock.elapsed();
            failedWhileDown = engine.FailedRequests() - failedBeforeDown;
            if (vanish)
                server.comeBack();
            else
                server.setSpell(std::nullopt);
        });
    });

    clock.start();
    try {
        engine.StartDownload(server.baseUrl() + QStringLiteral("/books/book/") + pageName(1),
                             QStringLiteral("book"));
    } catch (const std::exception&) {
    }
    if (outcome.state == 0)
        QCoreApplication::exec();
    const qint64 wallMs = clock.elapsed();
    const quint32 failed = engine.FailedRequests();
    engine.StopDownload();
    if (upAtMs < 0) // the job ended while the server was still down
        failedWhileDown = failed - failedBeforeDown;

    bool exact = outcome.state == dlCompleted;
    for (int page = 1; exact && page <= Pages; ++page)
        exact = readAll(settings.DestDIR + QStringLiteral("book/") + pageName(page)) ==
                readAll(served + pageName(page));

    // Requests per Retry-After period: the first, which holds those under way when the spell
    // began, and the most in any later one.
    const qint64 period = RetryAfterSeconds * 1000;
    const auto inFirstPeriod = std::count_if(requestsWhileDown.cbegin(), requestsWhileDown.cend(),
                                             [&](qint64 at) { return at < period; });
    int mostPerPeriod = 0;
    for (qint64 from = period; from < qint64(downSeconds) * 1000; from += period / 4) {
        const auto inside =
            std::count_if(requestsWhileDown.cbegin(), requestsWhileDown.cend(),
                          [&](qint64 at) { return at >= from && at < from + period; });
        mostPerPeriod = std::max(mostPerPeriod, int(inside));
    }

    const char* ending = outcome.state == dlCompleted ? "completed"
                         : outcome.state == dlError   ? "failed"
                                                      : "interrupted";
    const QByteArray perPeriod = vanish ? QByteArray("-")
                                        : QByteArray::number(qint64(inFirstPeriod)) + " then " +
                                              QByteArray::number(mostPerPeriod);
    std::printf("%-22s %4d s  %-11s %-10s %7.2f %7u %11u %12s\n",
                vanish ? "server gone" : "503, Retry-After: 2", downSeconds, ending,
                exact ? "yes" : "no", double(wallMs) / 1000.0, failed, failedWhileDown,
                perPeriod.constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QList<int> seconds;
    for (const QString& argument : QCoreApplication::arguments().mid(1))
        seconds << argument.toInt();
    if (seconds.isEmpty())
        seconds = {20, 30};
    std::printf("%d pages of %d KB, 10 connections, budget 30 failed requests\n", Pages,
                PageBytes / 1024);
    std::printf("%-22s %6s  %-11s %-10s %7s %7s %11s %12s\n", "case", "down", "outcome",
                "byte-exact", "wall s", "failed", "while down", "per 2 s");
    for (const int down : seconds) {
        runCase(false, down);
        runCase(true, down);
    }
    return 0;
}
