// Opening a book category of 9,000 books in the main window (selection, display conversion and
// filling the list), beside the sqlite3 tool reading the same rows from the same catalogue file.
// Target: the fill under 100 ms.
//
//   bench_booklist [OTHER_BOOKS]
//
// OTHER_BOOKS puts that many more books into another category, as in a mirrored catalogue.

#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "bench/app/OffscreenProgram.h"
#include "catalogue/CatalogueTable.h"
#include "platform/CodePage.h"
#include "platform/GuardedApplication.h"
#include "settings/CredentialStore.h"
#include "settings/SettingsStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Books = 9000;
constexpr int Runs = 9;

// Takes the values by copy, so sorting leaves the caller's vector as it was; for an even count it
// returns the upper of the two middle values. The caller must pass at least one value, and each
// call here passes Runs of them.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Builds category 1 at the top (parent 0), category 2 under it holding the Books books with IDs 3
// to 3+Books-1, then one more category under 1 holding otherBooks books. With otherBooks = 500,
// that category gets ID 9003 and its books 9004 to 9503.
void writeCatalogue(const QString& file, int otherBooks) {
    CatalogueTable table(file);
    table.Open();
    // Every name goes through platform::fromUnicode before it is stored, because the fields take
    // bytes. Data1 holds the record's own ID as text.
    const auto append = [&](qint32 id, const QString& name, qint32 parent,
                            const QByteArray& parentName, const QByteArray& flag) {
        table.Append();
        table.SetField(CatalogueField::ID, id);
        table.SetField(CatalogueField::ItemName, platform::fromUnicode(name));
        table.SetField(CatalogueField::ParentID, parent);
        table.SetField(CatalogueField::ParentName, parentName);
        table.SetField(CatalogueField::Data1, QByteArray::number(id));
        table.SetField(CatalogueField::Flag, flag);
    };
    append(1, QStringLiteral("文学"), 0, "0", "0");
    append(2, QStringLiteral("中国古典小说"), 1, platform::fromUnicode(QStringLiteral("文学")),
           "2");
    const QByteArray parentName = platform::fromUnicode(QStringLiteral("中国古典小说"));
    const QString words[] = {QStringLiteral("红楼梦"), QStringLiteral("研究"),
                             QStringLiteral("新编"),   QStringLiteral("史话"),
                             QStringLiteral("文集"),   QStringLiteral("论稿")};
    // The title is two of the six words plus the index, so the number suffix keeps titles apart.
    // For i = 7 it is words[1]+words[1]+"7". Authors cycle through 97 values and Data3 runs from
    // 100 to 399, which gives the fill and any sort varied text to convert.
    for (int i = 0; i < Books; ++i) {
        append(3 + i, words[i % 6] + words[(i / 6) % 6] + QString::number(i), 2, parentName, "9");
        table.Edit();
        table.SetField(CatalogueField::Data2,
                       platform::fromUnicode(QStringLiteral("作者%1").arg(i % 97)));
        table.SetField(CatalogueField::Data3, QByteArray::number(100 + i % 300));
        table.SetField(CatalogueField::Data4,
                       "http://127.0.0.1:8080/books/" + QByteArray::number(i) + "/T00001_00.QVT");
        table.SetField(CatalogueField::BookFlag, platform::fromUnicode(QStringLiteral("未列表")));
        table.Post();
    }
    // The first ID after the last book, 3 + 9000 = 9003, so the second category's records never
    // collide with the timed ones.
    const qint32 other = 3 + Books;
    append(other, QStringLiteral("其他"), 1, platform::fromUnicode(QStringLiteral("文学")), "2");
    // The second category's books get only Data3 beyond the common fields; they exist only to make
    // the catalogue file larger.
    for (int i = 0; i < otherBooks; ++i) {
        append(other + 1 + i, words[i % 6] + QString::number(i), other,
               platform::fromUnicode(QStringLiteral("其他")), "9");
        table.Edit();
        table.SetField(CatalogueField::Data3, QByteArray::number(100 + i % 300));
        table.Post();
    }
    table.Close();
}

} // namespace

// main times the window first and sqlite3 second. The window's scope closes before the sqlite3
// runs, so the two are never measured side by side.
int main(int argc, char** argv) {
    QTemporaryDir work;
    prepareOffscreenProgram(work);
    platform::GuardedApplication app(argc, argv);
    // Makes the relative names below, qvthost.dat and qvtinfo.cds, resolve inside the temporary
    // directory. A failed open or write of the host file ends the run with 1.
    QDir::setCurrent(work.path());
    QFile host(QStringLiteral("qvthost.dat"));
    if (!host.open(QIODevice::WriteOnly) ||
        host.write("http://127.0.0.1:9/qvtlogin/servlet/\r\n") < 0)
        return 1;
    host.close();
    // QByteArray::toInt gives 0 for text that is not a number, so a bad argument means no other
    // books.
    const int otherBooks = argc > 1 ? QByteArray(argv[1]).toInt() : 0;
    writeCatalogue(QStringLiteral("qvtinfo.cds"), otherBooks);

    MemoryCredentialStore credentials;
    SettingsStore store(credentials);
    std::vector<double> fills;
    std::vector<double> sortedFills;
    {
        ProgramWindows windows(store);
        TMainForm& form = windows.MainForm();
        form.show();
        // Waits up to 10 s for the tree to get its first top-level item, letting each event-loop
        // turn run for at most 20 ms.
        QDeadlineTimer deadline(10000);
        while (form.TreeView->topLevelItemCount() == 0 && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Category 1 is double-clicked before its first child is taken. That child is category 2,
        // the one that is timed.
        QTreeWidgetItem* root = form.TreeView->topLevelItem(0)->child(0);
        form.TreeView->setCurrentItem(root);
        form.TreeViewDblClick();
        QTreeWidgetItem* category = root->child(0);
        // Each run selects the category again and double-clicks it, then runs one processEvents.
        // This way, work the fill posts to the event loop counts inside the time, converted from
        // ns to ms.
        const auto timeOpenings = [&](std::vector<double>& times) {
            for (int run = 0; run < Runs; ++run) {
                form.TreeView->setCurrentItem(category);
                QElapsedTimer timer;
                timer.start();
                form.TreeViewDblClick();
                QCoreApplication::processEvents();
                times.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
        };
        timeOpenings(fills);
        // The same with the list sorted by title, as a user who clicked "书名" finds it.
        form.ListViewBook->header()->setSortIndicator(0, Qt::AscendingOrder);
        timeOpenings(sortedFills);
        // Checked after both passes: the list must show exactly Books rows, or the timings
        // measured something else and the run ends with 1.
        if (form.ListViewBook->model()->rowCount() != Books) {
            std::fprintf(stderr, "expected %d rows, got %d\n", Books,
                         form.ListViewBook->model()->rowCount());
            return 1;
        }
        form.close();
    }

    // A fresh sqlite3 process runs for each run, with its output sent to the null device. The time
    // therefore includes starting the process. The query selects the same ParentID = 2 rows in ID
    // order.
    std::vector<double> peer;
    for (int run = 0; run < Runs; ++run) {
        QProcess sqlite;
        sqlite.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer timer;
        timer.start();
        sqlite.start(QStringLiteral("sqlite3"),
                     {QStringLiteral("qvtinfo.cds"),
                      QStringLiteral("SELECT ID, ItemName, Data2, Data3 FROM catalogue WHERE "
                                     "ParentID = 2 ORDER BY ID")});
        // A timeout of 30 s, or a nonzero exit code, ends the run with 1.
        if (!sqlite.waitForFinished(30000) || sqlite.exitCode() != 0) {
            std::fprintf(stderr, "sqlite3 failed: is it installed?\n");
            return 1;
        }
        peer.push_back(double(timer.nsecsElapsed()) / 1e6);
    }

    // The ratio compares medians: 40 ms against 20 ms prints 2.00.
    const double ours = median(fills);
    const double theirs = median(peer);
    std::printf("open a category of %d books (select, convert, fill the list): median %.1f ms "
                "(target < 100 ms; %d other books in the catalogue)\n",
                Books, ours, otherBooks);
    std::printf("the same, sorted by title:                                   median %.1f ms\n",
                median(sortedFills));
    std::printf("sqlite3 reading the same rows from the same file:          median %.1f ms\n",
                theirs);
    std::printf("ratio window / sqlite3: %.2f\n", ours / theirs);
    return 0;
}
