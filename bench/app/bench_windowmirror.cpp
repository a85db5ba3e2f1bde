// The window mirroring a generated library with no pause ("更新整个书目"), the demo server
// answering on a thread of its own: how long the walk takes, and how long the window's event
// loop was kept from running meanwhile (a timer samples it every millisecond), which is how
// long a click or a repaint could wait; on a busy machine, the CPU time the window's thread
// spent in each gap tells what is the window's own. Then opens the largest book categories of the
// mirrored table in the window, the book list filled and painted.
//
//   bench_windowmirror [BOOKS [PAUSE_SECONDS]]      (default 100000 books, no pause)

#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "bench/app/LibraryServerThread.h"
#include "bench/app/OffscreenProgram.h"
#include "catalogue/CatalogueMirror.h"
#include "catalogue/CatalogueTable.h"
#include "platform/GuardedApplication.h"
#include "settings/CredentialStore.h"
#include "settings/SettingsStore.h"
#include "tools/library-server/LibraryGenerator.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Counts the paint events of a widget.
class PaintCounter final : public QObject {
public:
    // Counts every Paint event since the filter was installed; it is never reset.
    int paints = 0;

protected:
    // Only counts: it returns the base class's answer, so the event still reaches the widget and
    // it paints as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Gives 0 for no values. Otherwise it returns the element at floor(size × share), capped at the
// last index. With 200 values and 0.99 that is index 198; with 7 values and 0.5 it is index 3, the
// median.
double percentile(std::vector<double> values, double share) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(double(values.size()) * share))];
}

// Opens the category as a user would: its ancestors first, each by a double-click.
QTreeWidgetItem* openDownTo(TMainForm& form, qint32 id) {
    // The first walk filters the table on one ID at a time and reads its ParentID, stopping at 0.
    // Prepending makes the path start nearest the root: ID 57 under 12 under 1 gives [1, 12, 57].
    // The table is left filtered on the last ID read.
    QList<qint32> path;
    CatalogueTable& table = form.table();
    for (qint32 at = id; at != 0;) {
        path.prepend(at);
        table.setFilter("ID=" + QByteArray::number(at));
        table.setFiltered(true);
        at = table.AsInteger(CatalogueField::ParentID);
    }
    // The second walk matches children by the ID kept in Qt::UserRole and gives nullptr as soon as
    // a step has no such child. Every ancestor is double-clicked so that its children appear in
    // the tree; the target itself is only returned.
    QTreeWidgetItem* node = form.TreeView->topLevelItem(0);
    for (const qint32 step : std::as_const(path)) {
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && !next; ++i)
            if (node->child(i)->data(0, Qt::UserRole).toInt() == step)
                next = node->child(i);
        if (!next)
            return nullptr;
        node = next;
        if (step != id) {
            form.TreeView->setCurrentItem(node);
            form.TreeViewDblClick();
        }
    }
    return node;
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir work;
    prepareOffscreenProgram(work);
    platform::GuardedApplication app(argc, argv);
    // The pause is kept as text because it goes into the settings file unchanged. It is also
    // printed as given.
    const int books = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const QByteArray pause = argc > 2 ? QByteArray(argv[2]) : QByteArray("0");

    const QString root = work.filePath(QStringLiteral("library"));
    library::LibraryGenerator::Options options;
    options.books = books;
    options.drawPages = false;
    library::LibraryGenerator::Summary summary;
    QString error;
    // Pages are not drawn, so generating a large library stays quick. A failure prints the
    // generator's message and ends with 1.
    if (!library::LibraryGenerator::generate(root, options, summary, error)) {
        std::fprintf(stderr, "generate: %s\n", qPrintable(error));
        return 1;
    }
    // The server answers on its own thread, so serving requests does not count as time on the
    // window's thread. waitForPort supplies the port that is written into qvthost.dat.
    LibraryServerThread server(root);
    server.start();
    const quint16 port = server.waitForPort();

    QDir::setCurrent(work.path());
    QDir().mkpath(QStringLiteral("config"));
    QFile settings(QStringLiteral("config/qvtdownload.ini"));
    QFile host(QStringLiteral("qvthost.dat"));
    if (!settings.open(QIODevice::WriteOnly) ||
        settings.write("[mirror]\nPause=" + pause + "\n") < 0 || !host.open(QIODevice::WriteOnly) ||
        host.write("http://127.0.0.1:" + QByteArray::number(port) + "/qvtlogin/servlet/\r\n") < 0)
        return 1;
    settings.close();
    host.close();

    MemoryCredentialStore credentials;
    SettingsStore store(credentials);
    {
        ProgramWindows windows(store);
        TMainForm& form = windows.MainForm();
        // If the window does not reach its running state within 10 s, the run ends with 1.
        if (!startWindow(form, 10000))
            return 1;

        PaintCounter statusPaints;
        form.StatusPanel0->installEventFilter(&statusPaints);
        std::vector<double> gaps;
        std::vector<double> cpuGaps;
        QElapsedTimer sinceTick;
        double lastCpu = 0;
        QTimer sampler;
        sampler.setTimerType(Qt::PreciseTimer);
        // On each tick it records the wall time and the thread CPU time since the previous tick,
        // then restarts the clock. With a 1 ms interval, a loop blocked for 40 ms shows as a
        // single gap of about 40 ms.
        QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
            gaps.push_back(double(sinceTick.nsecsElapsed()) / 1e6);
            const double cpu = threadCpuMs();
            cpuGaps.push_back(cpu - lastCpu);
            lastCpu = cpu;
            sinceTick.start();
        });
        // exec runs the window's own event loop until the mirror emits finished. This lets the
        // sampler tick and the window work while the walk goes on.
        QEventLoop walked;
        QObject::connect(&form.mirror(), &CatalogueMirror::finished, &walked, &QEventLoop::quit);

        QElapsedTimer walkTime;
        walkTime.start();
        // The clock and the CPU baseline are set just before the sampler starts, so the first gap
        // is measured from the trigger onward.
        sinceTick.start();
        lastCpu = threadCpuMs();
        sampler.start(1);
        form.MyUpdateCatalogue->trigger();
        walked.exec();
        sampler.stop();
        const double seconds = double(walkTime.nsecsElapsed()) / 1e9;
        const MirrorProgress progress = form.mirror().progress();
        const double longest = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
        const double longestCpu =
            cpuGaps.empty() ? 0 : *std::max_element(cpuGaps.begin(), cpuGaps.end());
        const auto longer = [&](double ms) {
            return std::count_if(gaps.begin(), gaps.end(), [ms](double gap) { return gap > ms; });
        };
        std::printf("window mirror of %d books: %d categories, %lld books, %d requests\n", books,
                    progress.categoriesDone, static_cast<long long>(progress.booksFound),
                    progress.requests);
        std::printf("%-34s %8.2f s   %.0f requests/s, pause %s s\n", "walk", seconds,
                    progress.requests / seconds, pause.constData());
        std::printf("%-34s %8.1f ms  (median %.2f ms, 99th percentile %.1f ms, %zu samples)\n",
                    "longest event loop gap", longest, percentile(gaps, 0.5),
                    percentile(gaps, 0.99), gaps.size());
        std::printf("%-34s %8.1f ms  (99th percentile %.1f ms) [target <= 50: %s]\n",
                    "longest gap, window thread's CPU", longestCpu, percentile(cpuGaps, 0.99),
                    longestCpu <= 50 ? "met" : "MISSED");
        // The three largest CPU gaps, largest first, joined as "a / b / c"; fewer are shown if
        // there were fewer samples.
        std::vector<double> longestCpus = cpuGaps;
        std::sort(longestCpus.begin(), longestCpus.end(), std::greater<>());
        longestCpus.resize(std::min<std::size_t>(longestCpus.size(), 3));
        QByteArray longestCpuText;
        for (const double cpu : longestCpus)
            longestCpuText +=
                (longestCpuText.isEmpty() ? "" : " / ") + QByteArray::number(cpu, 'f', 1);
        std::printf("%-34s %8s ms\n", "three longest, window thread's CPU",
                    longestCpuText.constData());
        std::printf("%-34s %8lld / %lld / %lld\n", "gaps over 16 / 50 / 100 ms",
                    static_cast<long long>(longer(16)), static_cast<long long>(longer(50)),
                    static_cast<long long>(longer(100)));
        std::printf("%-34s %8d\n", "status panel repaints meanwhile", statusPaints.paints);

        // The largest book categories, opened in the window: list filled and painted.
        QHash<qint32, int> sizes;
        // Counts the rows with non-empty Data3 under their ParentID, giving each category's book
        // count. The filter replaces the one openDownTo leaves.
        CatalogueTable& table = form.table();
        table.setFilter("Data3 <> ''");
        table.setFiltered(true);
        for (table.First(); !table.Eof(); table.Next())
            ++sizes[table.AsInteger(CatalogueField::ParentID)];
        QList<std::pair<int, qint32>> largest;
        for (auto it = sizes.cbegin(); it != sizes.cend(); ++it)
            largest.append({it.value(), it.key()});
        // The pairs are (count, ID) sorted descending: the largest categories come first, and on
        // equal counts the higher ID does. At most two are opened.
        std::sort(largest.begin(), largest.end(), std::greater<>());
        for (const auto& [count, id] : largest.first(std::min<qsizetype>(2, largest.size()))) {
            QTreeWidgetItem* node = openDownTo(form, id);
            if (!node)
                continue;
            std::vector<double> opens;
            std::vector<double> openCpus;
            // Seven runs, each forcing a repaint of the list before one processEvents, so painting
            // counts in both the wall time and the CPU time. Medians are reported.
            for (int run = 0; run < 7; ++run) {
                form.TreeView->setCurrentItem(node);
                QElapsedTimer timer;
                timer.start();
                const double cpuBefore = threadCpuMs();
                form.TreeViewDblClick();
                form.ListViewBook->viewport()->repaint();
                QCoreApplication::processEvents();
                opens.push_back(double(timer.nsecsElapsed()) / 1e6);
                openCpus.push_back(threadCpuMs() - cpuBefore);
            }
            std::printf("%-34s %8.1f ms  (median of 7, window thread's CPU %.1f ms; %d rows "
                        "shown)\n",
                        qPrintable(QStringLiteral("open a category of %1 books").arg(count)),
                        percentile(opens, 0.5), percentile(openCpus, 0.5),
                        form.ListViewBook->model()->rowCount());
        }
        form.close();
    }
    // The server thread is stopped and joined only after the windows' scope has ended.
    server.quit();
    server.wait();
    return 0;
}
