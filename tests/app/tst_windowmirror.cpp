/*
 * Drives catalogue mirroring through the main window against a local HTTP server, then checks what
 * the walk leaves in the tree, the book list, the download list, the catalogue table and the
 * status bar. Each test gets a fresh ProgramFixture from init, with the stored mirror pause set to
 * zero. A test serves answers per servlet query, starts the program, triggers a menu action and
 * waits until form.mirror().running() turns false. Handlers on signals from the mirror or the
 * server act in the middle of a walk: they open nodes, ask for a second walk, or stop the walk or
 * close the window.
 */
#include "app/DownloadListModel.h"
#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "catalogue/CatalogueMirror.h"
#include "catalogue/CatalogueProtocol.h"
#include "catalogue/CatalogueTable.h"
#include "catalogue/TLocalSearchForm.h"
#include "download/DownloadQueue.h"
#include "net/THttpCli.h"
#include "platform/CodePage.h"
#include "tests/app/ProgramFixture.h"
#include "tests/support/GeneratedLibrary.h"
#include "texts/Rc.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

using namespace app_test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Writes the pause under mirror/Pause in the program's user-scope INI file, stored as text so that
// values such as "0.05" and "7200" are kept exactly as given. Because init resets it to "0", only
// a test that calls this again sees a delay.
void setMirrorPause(const char* seconds) {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("qvtdownload"));
    settings.setValue(QStringLiteral("mirror/Pause"), QString::fromLatin1(seconds));
}

// Reduces each recorded request path to its servlet query by dropping as many leading bytes as
// "/servlet/" has, so "/servlet/getroots" becomes "getroots". The list keeps the order in which
// the server recorded the requests.
QList<QByteArray> servletQueries(const TestHttpServer& server) {
    QList<QByteArray> queries;
    for (const RecordedRequest& request : server.requests())
        queries.append(request.path.mid(QByteArray("/servlet/").size()));
    return queries;
}

// Returns the status text before the first full-width colon, which separates the walk's outcome
// from its counts. section returns the whole text when there is no such colon, so a status without
// counts is compared whole.
QString walkEnd(const TMainForm& form) {
    return statusText(form).section(QStringLiteral("："), 0, 0);
}

} // namespace

class TestWindowMirror : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void walkFromTheMenuMirrorsAGeneratedLibrary();
    void refreshBelowACategoryKeepsSelectionAndDownloadList();
    void stopOrCloseEndsTheWalkAndTheNextResumes_data();
    void stopOrCloseEndsTheWalkAndTheNextResumes();
    void storedBoundOutOfRangeStopsTheWalkBeforeItStarts();

private:
    // Created by init and reset by cleanup, so no server routes, recorded requests or windows
    // carry over between tests or data rows.
    std::unique_ptr<ProgramFixture> fx_;
};

void TestWindowMirror::init() {
    fx_ = std::make_unique<ProgramFixture>();
    setMirrorPause("0");
}

void TestWindowMirror::cleanup() {
    fx_.reset();
}

// The demo library's own server and answers: the walk runs while the window stays usable, and
// afterwards the tree and the local search hold the whole library.
void TestWindowMirror::walkFromTheMenuMirrorsAGeneratedLibrary() {
    // The library is generated under the fixture's directory. error() is empty on success;
    // otherwise its text is shown in the failure.
    GeneratedLibrary library(fx_->path(QStringLiteral("library")), 300);
    QVERIFY2(library.error().isEmpty(), qPrintable(library.error()));
    QVERIFY(library.server().listen(QHostAddress::LocalHost));
    // The host file points the program at the library's own server, on the port it has just bound.
    QVERIFY(fx_->writeHostFile(QStringLiteral("http://127.0.0.1:%1/qvtlogin/servlet/")
                                   .arg(library.server().serverPort())));
    // Slow enough for the status panel's timer to show the progress on the way.
    setMirrorPause("0.05");
    fx_->start();
    TMainForm& form = fx_->form();
    QTreeWidgetItem* top = form.TreeView->topLevelItem(0);
    // Six top-level categories are expected before any walk. Child 5, the last, is the one opened
    // during the walk and again after it.
    QCOMPARE(top->childCount(), 6);

    QStringList panelTexts;
    // Every 10 ms the panel text is appended if it differs from the last text kept, so the list
    // records each distinct text the panel showed during the walk.
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, &form, [&] {
        if (panelTexts.isEmpty() || panelTexts.last() != form.StatusPanel0->text())
            panelTexts << form.StatusPanel0->text();
    });
    sampler.start(10);
    bool triedMeanwhile = false;
    int openedMeanwhile = 0;
    // Connected for every childrenFetched, but the guard lets it act only once, so the nested
    // trigger below is not repeated at each later fetch.
    QObject::connect(&form.mirror(), &CatalogueMirror::childrenFetched, &form, [&] {
        if (triedMeanwhile)
            return;
        triedMeanwhile = true;
        // The tree answers between two of the walk's requests; a second walk waits for this
        // one.
        form.TreeView->setCurrentItem(top->child(5));
        form.TreeViewDblClick();
        // This is the count right after opening during the walk. The later QCOMPARE requires that
        // the rest of the walk and the second trigger leave it unchanged.
        openedMeanwhile = top->child(5)->childCount();
        form.MyUpdateCatalogue->trigger();
    });
    form.MyUpdateCatalogue->trigger();
    // The walk has already begun when trigger returns, so the mirror reports running before any
    // event loop is entered.
    QVERIFY(form.mirror().running());
    // QTRY_ processes events while it polls, which is what lets the requests, the sampler and the
    // mid-walk handler run. The long timeout covers the 0.05 s pause between requests.
    QTRY_VERIFY_WITH_TIMEOUT(!form.mirror().running(), 60000);
    sampler.stop();

    QVERIFY(triedMeanwhile);
    QVERIFY(openedMeanwhile > 0);
    QCOMPARE(top->child(5)->childCount(), openedMeanwhile);
    // The final text carries the category and book totals that the generated library reports about
    // itself.
    QCOMPARE(statusText(form), QStringLiteral("书目更新完毕：共 %1 个分类，%2 本书")
                                   .arg(library.summary().categories)
                                   .arg(library.summary().books));
    // Passes if any sampled text begins with the progress prefix. On failure, every sampled text
    // is printed, joined by '|'.
    bool progressShown = false;
    for (const QString& text : std::as_const(panelTexts))
        progressShown = progressShown || text.startsWith(QStringLiteral("正在更新书目：已完成 "));
    QVERIFY2(progressShown, qPrintable(panelTexts.join(u'|')));
    // The tree must not be left showing the busy cursor once the walk has ended.
    QVERIFY(form.TreeView->cursor().shape() != Qt::BusyCursor);

    // Every category opens from the table now, and the local search finds the last book.
    form.TreeView->setCurrentItem(top->child(5));
    form.TreeViewDblClick();
    QVERIFY(top->child(5)->childCount() > 0);
    // Fields 2 and 3 of the last generated row go into the title and author boxes as the search's
    // inputs.
    const QByteArrayList last = library.books().last();
    TLocalSearchForm& dialog = fx_->windows().LocalSearchForm();
    dialog.EditBookName->setText(QString::fromUtf8(last[2]));
    dialog.EditAuthor->setText(QString::fromUtf8(last[3]));
    // The handler runs for the next dialog the program shows and clicks its OK button. Afterwards
    // the book list must contain the last book's title.
    fx_->answerNextDialog([](QDialog& d) {
        static_cast<TLocalSearchForm&>(d).BBOK->click();
        return false;
    });
    form.MyLocalSearch->trigger();
    QVERIFY(bookTitles(form).contains(QString::fromUtf8(last[2])));
}

// A refresh of everything below a category gives each record a new ID. The tree keeps the
// user's nodes and selection, shows what is new, the book list and the download list follow
// their books, and a book put into the list in this run stays in it.
void TestWindowMirror::refreshBelowACategoryKeepsSelectionAndDownloadList() {
    // The two addresses differ only in the book's own part. The first is the one put into the
    // download list and later looked up by its Data4 field.
    const QString first = QStringLiteral("http://x/b1/T00001_00.QVT");
    const QString second = QStringLiteral("http://x/b2/T00001_00.QVT");
    fx_->writeHostFile();
    // Each serve call maps a servlet query to a canned answer. r1 has two children: c1 with two
    // books, and c2, which holds c3 with no books.
    fx_->serve("getroots", categoryAnswer({{"r1", gb("甲类"), "0"}}));
    fx_->serve("getcat?cat_id=r1",
               categoryAnswer({{"c1", gb("书类"), "2"}, {"c2", gb("乙类"), "1"}}));
    fx_->serve("getbook?cat_id=c1&row_from=1&row_to=9000",
               bookAnswer({{"b1", gb("一书"), gb("甲"), "3", first.toLatin1()},
                           {"b2", gb("二书"), gb("乙"), "4", second.toLatin1()}}));
    fx_->serve("getcat?cat_id=c2", categoryAnswer({{"c3", gb("丙类"), "2"}}));
    fx_->serve("getbook?cat_id=c3&row_from=1&row_to=9000", bookAnswer({}));
    fx_->start();
    TMainForm& form = fx_->form();
    openNode(form, QStringLiteral("甲类"));
    openNode(form, QStringLiteral("乙类"));
    openNode(form, QStringLiteral("书类"));
    // Double-clicking the first book puts it into the download list, which gives the single row
    // checked next.
    form.ListViewBook->setCurrentIndex(form.ListViewBook->model()->index(0, 0));
    form.ListViewBookDblClick();
    QCOMPARE(rowCount(form), 1);

    // The server has a new category since.
    fx_->serve("getcat?cat_id=r1",
               categoryAnswer(
                   {{"c1", gb("书类"), "2"}, {"c2", gb("乙类"), "1"}, {"c4", gb("新类"), "2"}}));
    // The new category c4 gets one book, so its getbook query is also expected from the refresh.
    fx_->serve("getbook?cat_id=c4&row_from=1&row_to=9000",
               bookAnswer({{"b4", gb("四书"), gb("丁"), "5", "http://x/b4/T00001_00.QVT"}}));
    // Clearing the recorded requests means only the refresh's requests are compared later, not
    // those from the start and the openings above.
    fx_->server.clearRequests();
    bool triedMeanwhile = false;
    // Acts on the first request of the refresh only. The node opened and the refresh triggered
    // here must not add queries or move the selection away, as the checks below require.
    QObject::connect(&fx_->server, &TestHttpServer::requestReceived, &form, [&] {
        if (triedMeanwhile)
            return;
        triedMeanwhile = true;
        // The user moves on and tries to open and refresh while the walk runs.
        openNode(form, QStringLiteral("丙类"));
        form.MyRefresh->trigger();
    });
    form.TreeView->setCurrentItem(node(form, QStringLiteral("甲类")));
    // The popup menu's aboutToShow is emitted directly, as showing the menu would emit it, before
    // the menu's action is triggered.
    emit form.PopupMenu2->aboutToShow();
    form.MyUpdateCategory->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!form.mirror().running(), 30000);

    QCOMPARE(walkEnd(form), QStringLiteral("书目更新完毕"));
    // Exactly these five queries, in this order: no getroots because the walk starts below 甲类,
    // c2's subcategories before c3's books, the new c4 last, and nothing extra from the open and
    // refresh attempted during the walk.
    QCOMPARE(servletQueries(fx_->server),
             (QList<QByteArray>{"getcat?cat_id=r1", "getbook?cat_id=c1&row_from=1&row_to=9000",
                                "getcat?cat_id=c2", "getbook?cat_id=c3&row_from=1&row_to=9000",
                                "getbook?cat_id=c4&row_from=1&row_to=9000"}));
    QTreeWidgetItem* parent = node(form, QStringLiteral("甲类"));
    QCOMPARE(childTexts(parent), (QStringList{u"书类"_s, u"乙类"_s, u"新类"_s}));
    QCOMPARE(childTexts(node(form, QStringLiteral("乙类"))), (QStringList{u"丙类"_s}));
    // The selection made during the walk, 丙类, survives the change to new IDs.
    QCOMPARE(form.TreeView->currentItem(), node(form, QStringLiteral("丙类")));
    // Every tree node except the top-level one must carry, in its UserRole, an ID that exists in
    // the table after the refresh, so no node is left holding an old ID.
    for (QTreeWidgetItem* item :
         form.TreeView->findItems(QStringLiteral("*"), Qt::MatchWildcard | Qt::MatchRecursive))
        if (item != form.TreeView->topLevelItem(0))
            QVERIFY2(form.table().Contains(item->data(0, Qt::UserRole).toInt()),
                     qPrintable(item->text(0)));
    QCOMPARE(bookTitles(form), (QStringList{u"一书"_s, u"二书"_s}));
    for (int row = 0; row < form.ListViewBook->model()->rowCount(); ++row)
        QVERIFY(form.table().Contains(
            form.ListViewBook->model()->index(row, 0).data(Qt::UserRole).toInt()));
    // The download entry's ID must also have moved to the new record.
    const qint32 listed = form.queue().entry(0).id;
    QVERIFY(form.table().Contains(listed));
    // Clears the record filter callback so that only the ID filter set next decides which record
    // is current.
    form.table().setOnFilterRecord({});
    form.table().setFilter("ID=" + QByteArray::number(listed));
    form.table().setFiltered(true);
    // The record the download list points at is still the first book, identified by its address.
    QCOMPARE(form.table().AsString(CatalogueField::Data4), first.toLatin1());

    // The book stays in the list across a restart, in the one record it has.
    fx_->stop();
    fx_->start();
    // After the restart the list still holds only the one book, still in the list state.
    QCOMPARE(column(fx_->form(), DownloadListModel::ColTitle), (QStringList{u"一书"_s}));
    QCOMPARE(stateOf(fx_->form(), 0), Rc::ui(Rc::StateList()));
    CatalogueTable& table = fx_->form().table();
    // Selecting by address finds a single record carrying the listed ID, so the refresh did not
    // leave a second record for the book.
    table.setFilter("Data4='" + first.toLatin1() + '\'');
    table.setFiltered(true);
    QCOMPARE(table.RecordCount(), 1);
    QCOMPARE(table.AsInteger(CatalogueField::ID), listed);
}

// Four rows: the stop action or a window close, each either while a request waits for its answer
// or while a large answer is being read.
void TestWindowMirror::stopOrCloseEndsTheWalkAndTheNextResumes_data() {
    QTest::addColumn<bool>("close");
    // The stop comes while a big category's answer is read apart from the window, not while
    // a request waits for its answer.
    QTest::addColumn<bool>("whileRead");
    QTest::newRow("停止网络请求") << false << false;
    QTest::newRow("window closed") << true << false;
    QTest::newRow("停止网络请求 while an answer is read") << false << true;
    QTest::newRow("window closed while an answer is read") << true << true;
}

void TestWindowMirror::stopOrCloseEndsTheWalkAndTheNextResumes() {
    QFETCH(bool, close);
    QFETCH(bool, whileRead);
    // r1, r2, then c1 (ID 3), whose books are 20000 where the answer is read apart.
    constexpr qint32 bookCategory = 3;
    // With whileRead, 20000 books make the answer large enough to be read apart from the window,
    // which the reading timer below detects. Otherwise there is one book.
    const int books = whileRead ? 20000 : 1;
    QList<ServedBook> served;
    for (int n = 1; n <= books; ++n) {
        const QByteArray id = "b" + QByteArray::number(n);
        served.append({id, gb("一书") + id, gb("甲"), "3", "http://x/" + id + "/T00001_00.QVT"});
    }
    fx_->writeHostFile();
    fx_->serve("getroots", categoryAnswer({{"r1", gb("甲类"), "0"}, {"r2", gb("乙类"), "0"}}));
    fx_->serve("getcat?cat_id=r1", categoryAnswer({{"c1", gb("书类"), "2"}}));
    fx_->serve("getbook?cat_id=c1&row_from=1&row_to=9000", bookAnswer(served));
    // r2's category query is left unanswered, so a walk without whileRead is still waiting on it
    // when the stop comes.
    fx_->server.setResponse("/servlet/getcat?cat_id=r2",
                            TestResponse::withFault(TestResponse::Fault::NoAnswer, {}));
    fx_->start();
    TMainForm& form = fx_->form();
    // Ends the walk either by closing the main window or through the stop-network action, as the
    // row says.
    const auto stop = [&form, close] {
        if (close)
            form.close();
        else
            form.MyStopNet->trigger();
    };
    // Without whileRead, this stops the walk as soon as the request for r2 arrives, by which time
    // c1's books are stored. The connection is kept so it can be dropped before the second walk.
    const auto stopper = QObject::connect(&fx_->server, &TestHttpServer::requestReceived, &form,
                                          [&](const QByteArray& path) {
                                              if (!whileRead && path.endsWith("cat_id=r2"))
                                                  stop();
                                          });
    // Reading: the protocol busy while no request runs.
    QTimer reading;
    bool stoppedWhileRead = false;
    // Polled at every turn of the event loop. The protocol being busy while its HTTP client is
    // already back in httpReady means an answer is being read, so the stop is issued then, once.
    QObject::connect(&reading, &QTimer::timeout, &form, [&] {
        CatalogueProtocol& catalogue = form.catalogue();
        if (catalogue.busy() && catalogue.httpClient().State() == THttpCli::httpReady) {
            reading.stop();
            stoppedWhileRead = true;
            stop();
        }
    });
    if (whileRead)
        reading.start(0);
    form.MyUpdateCatalogue->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!form.mirror().running(), 30000);
    // Dropped so that the second walk's request for r2 does not stop that walk too.
    QObject::disconnect(stopper);
    reading.stop();
    // The stop came during a read in exactly the whileRead rows and in no others.
    QCOMPARE(stoppedWhileRead, whileRead);
    QCOMPARE(walkEnd(form), QStringLiteral("书目更新已停止"));
    // Neither stopping nor closing shows a message box.
    QVERIFY(fx_->boxes.messages.isEmpty());

    // After a close, the program is restarted to see what the file holds. After a stop, the same
    // window carries on.
    if (close) {
        fx_->stop();
        fx_->start();
    } else {
        // Opening works again, from the table.
        openNode(form, QStringLiteral("甲类"));
        QCOMPARE(childTexts(node(form, QStringLiteral("甲类"))), (QStringList{u"书类"_s}));
    }
    // Nothing of a category whose answer was being read, in memory or in the file.
    fx_->form().table().selectChildren(bookCategory);
    // A stopped read leaves none of c1's books, either in memory or after a restart from the file.
    // A stop while waiting on r2 leaves the one book that was already stored.
    QCOMPARE(fx_->form().table().RecordCount(), whileRead ? 0 : books);

    // r2 now gets an empty answer, so the next walk can finish.
    fx_->serve("getcat?cat_id=r2", categoryAnswer({}));
    fx_->server.clearRequests();
    fx_->form().MyUpdateCatalogue->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!fx_->form().mirror().running(), 30000);
    QCOMPARE(walkEnd(fx_->form()), QStringLiteral("书目更新完毕"));
    // The resumed walk asks only for what is missing: r2, preceded by c1's books when their read
    // was stopped. Neither getroots nor r1 is asked for again.
    QList<QByteArray> asked{"getcat?cat_id=r2"};
    if (whileRead)
        asked.prepend("getbook?cat_id=c1&row_from=1&row_to=9000");
    QCOMPARE(servletQueries(fx_->server), asked);
    CatalogueTable& table = fx_->form().table();
    table.selectChildren(bookCategory);
    QCOMPARE(table.RecordCount(), books);
    // Moves to the final record among c1's books, whose Data1 and ItemName must match the last
    // book served.
    table.Last();
    QCOMPARE(table.AsString(CatalogueField::Data1), served.last().bookId);
    QCOMPARE(table.AsString(CatalogueField::ItemName), served.last().title);
}

// A stored pause of "7200" is refused when a walk is asked for. The mirror never runs, the status
// names the key and the quoted value, and no request reaches the server.
void TestWindowMirror::storedBoundOutOfRangeStopsTheWalkBeforeItStarts() {
    fx_->writeHostFile();
    fx_->serve("getroots", categoryAnswer({{"r1", gb("甲类"), "0"}}));
    setMirrorPause("7200");
    fx_->start();
    TMainForm& form = fx_->form();
    // The requests made by the start itself are counted first, so the later comparison covers only
    // what the trigger caused.
    const int requests = fx_->server.requestCount();

    form.MyUpdateCatalogue->trigger();
    QVERIFY(!form.mirror().running());
    QTRY_VERIFY(statusText(form).contains(u"Pause"_s) && statusText(form).contains(u"\"7200\""_s));
    QCOMPARE(fx_->server.requestCount(), requests);
}

QTEST_MAIN(TestWindowMirror)
#include "tst_windowmirror.moc"
