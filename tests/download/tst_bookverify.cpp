/*
 * Runs end-to-end checks of downloading a book and verifying its folder against the manifest. Each
 * test starts from init's fresh temporary folder and a local HTTP server that serves a six-page
 * book, downloads it with TSingleDownload through download(), then damages pages or the manifest
 * and runs BookVerifier. Its verdict sorts pages into missing, changed, cut, extra and unrecorded.
 * A run with true sets damaged files aside, so that a second download fetches only those pages.
 * PageServerCheck asks the server, by HEAD or a one-byte ranged GET, whether recorded pages have
 * changed there, both directly and through a proxy.
 */
#include "download/BookFolderLock.h"
#include "download/BookManifest.h"
#include "download/BookVerifier.h"
#include "download/DownloadEvents.h"
#include "download/PageFingerprint.h"
#include "download/PageServerCheck.h"
#include "download/TSingleDownload.h"
#include "platform/Error.h"
#include "settings/Settings.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/ServedBooks.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// Receives the engine's posted events: it keeps each WM_DLSTATE's wParam in arrival order and
// takes progress and wait events without passing them to QObject::event.
class StateLog final : public QObject {
public:
    // download() waits on the last entry and judges the run by it.
    QList<quintptr> states;

    bool event(QEvent* event) override {
        if (event->type() == WM_DLSTATE) {
            states << static_cast<TDownloadEvent*>(event)->wParam();
            return true;
        }
        return event->type() == WM_DLPROGRESS || event->type() == WM_DLWAIT ||
               QObject::event(event);
    }
};

const int TextPages = 6;

QStringList bookPages() {
    QStringList names;
    for (int page = 1; page <= TextPages; ++page)
        names << pageName(page);
    return names;
}

// Each page is its Latin-1 name repeated 500 + 37 × its number times: T00002_00.QVT (13 bytes) is
// repeated 574 times, giving 7462 bytes.
QByteArray servedPage(const QString& name) {
    // Distinct contents and sizes, so a page under another's name or cut short shows.
    return name.toLatin1().repeated(500 + 37 * name.mid(1, 5).toInt());
}

// Damage done to the folder after a full download, one kind per row of damageIsFoundAndRepaired.
enum class Damage {
    Deleted,
    Cut,
    ByteFlipped,
    ReplacedByAnother,
    ExtraFile,
    NoEntry,
    ManifestCutMidEntry,
    ManifestLink,
    ManifestHuge,
};

// Builds a QStringList from Latin-1 literals for the expected-name columns.
QStringList L(std::initializer_list<const char*> names) {
    QStringList list;
    for (const char* name : names)
        list << QString::fromLatin1(name);
    return list;
}

} // namespace

class TestBookVerify : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void recordsEveryStoredPage();
    void stoppedDownloadHasTheLinesOfItsPages();
    void damageIsFoundAndRepaired_data();
    void damageIsFoundAndRepaired();
    void pagesOfAnOlderVersionAreNotRecorded();
    void refusesABookBeingDownloaded();
    void bigBookIsCheckedOnTwoThreadsInOrder();
    void serverTellsPagesChangedThere();

private:
    // Downloads the served book into its folder; false when it did not complete.
    bool download();
    // Trailing slash, so page and manifest names can be appended directly.
    QString book() const { return dest_ + QStringLiteral("book/"); }
    QString manifest() const { return book() + bookmanifest::FileName; }

    // Created by init and released by cleanup, so each test gets a new folder, server and message
    // recorder.
    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<TestHttpServer> server_;
    std::unique_ptr<MessageRecorder> boxes_;
    QString dest_;
    QString address_;
    Settings settings_;
};

// The server answers bookinfo.txt with a six-page book and each page with servedPage's bytes.
void TestBookVerify::init() {
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    dest_ = root_->filePath(QStringLiteral("dest")) + QLatin1Char('/');
    QVERIFY(QDir().mkpath(dest_));
    server_ = std::make_unique<TestHttpServer>();
    QVERIFY(server_->listen());
    server_->setResponse("/books/b/bookinfo.txt", TestResponse::ok(bookInfoOf(TextPages)));
    for (const QString& name : bookPages()) {
        TestResponse page = TestResponse::ok(servedPage(name));
        // Validators on some pages only: a server need not send them.
        if (name != pageName(1))
            page = page.withHeader("ETag", "\"v1 " + name.toLatin1() + "\"")
                       .withHeader("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT");
        server_->setResponse("/books/b/" + name.toLatin1(), page);
    }
    // The book is started from its first page's address on the test server.
    address_ = server_->baseUrl() + QStringLiteral("/books/b/T00001_00.QVT");
    settings_ = Settings{};
    settings_.DestDIR = dest_;
    settings_.HttpNum = 3;
    settings_.ReconnectNum = 6;
    boxes_ = std::make_unique<MessageRecorder>();
}

// The temporary folder is released last, and it deletes its files as it goes.
void TestBookVerify::cleanup() {
    boxes_.reset();
    server_.reset();
    root_.reset();
}

// Starts the engine and waits up to 20 seconds for any state other than dlStarted. It returns true
// only when that last state is dlCompleted. A throw from StartDownload is logged and counts as not
// completed.
bool TestBookVerify::download() {
    StateLog log;
    TSingleDownload engine(settings_, &log, nullptr);
    try {
        engine.StartDownload(address_, QStringLiteral("book"));
    } catch (const std::exception& failure) {
        qWarning() << qvt::messageOf(failure);
        return false;
    }
    // qWaitFor runs the event loop, which is how the engine's posted state events reach the log.
    const bool ended = QTest::qWaitFor(
        [&] { return !log.states.isEmpty() && log.states.last() != dlStarted; }, 20000);
    // Stopped in every case, before the verifier or the next download uses the folder.
    engine.StopDownload();
    return ended && log.states.last() == dlCompleted;
}

// After one full download, the manifest must hold one line per page that matches the stored bytes,
// and the verifier must find the book whole.
void TestBookVerify::recordsEveryStoredPage() {
    QVERIFY(download());
    const QByteArray bytes = readAll(manifest());
    // Written whole at the end: the header first, no line that fails its checksum.
    QVERIFY(bytes.startsWith(bookmanifest::header()));
    const bookmanifest::Content content = bookmanifest::parse(bytes);
    QCOMPARE(content.damagedLines, 0);
    QCOMPARE(content.pages.size(), TextPages);
    for (const QString& name : bookPages()) {
        const bookmanifest::PageRecord record = content.pages.value(name);
        const QByteArray stored = readAll(book() + name);
        QCOMPARE(stored, servedPage(name));
        QCOMPARE(record.size, stored.size());
        QCOMPARE(record.fingerprint, PageFingerprint::of(stored));
        // Page 1 was served without validators, so its record keeps none.
        if (name == pageName(1)) {
            QCOMPARE(record.etag, QByteArray());
            QCOMPARE(record.lastModified, QByteArray());
        } else {
            QCOMPARE(record.etag, "\"v1 " + name.toLatin1() + "\"");
            QCOMPARE(record.lastModified, QByteArray("Sun, 06 Nov 1994 08:49:37 GMT"));
        }
    }
    // The verifier also reads back the address the book was downloaded from.
    const BookVerdict verdict = BookVerifier(book()).run();
    QVERIFY(verdict.whole());
    QCOMPARE(verdict.intact, quint32(TextPages));
    QCOMPARE(verdict.address, address_);
}

void TestBookVerify::stoppedDownloadHasTheLinesOfItsPages() {
    // The last page never ends: the book runs until it is stopped.
    const QString last = pageName(TextPages);
    server_->setResponse("/books/b/" + last.toLatin1(),
                         TestResponse::withFault(TestResponse::Fault::Stall, servedPage(last)));
    StateLog log;
    TSingleDownload engine(settings_, &log, nullptr);
    engine.StartDownload(address_, QStringLiteral("book"));
    // Waits until every page but the stalled last one is stored; the pattern matches the book's
    // page names.
    QTRY_COMPARE(QDir(book()).entryList({QStringLiteral("T*_00.QVT")}, QDir::Files).size(),
                 TextPages - 1);
    engine.StopDownload();
    // Once the folder is let go, every stored page has its line.
    const bookmanifest::Content content = bookmanifest::load(book()).content;
    QCOMPARE(content.damagedLines, 0);
    QCOMPARE(content.pages.size(), TextPages - 1);
    QVERIFY(!content.pages.contains(last));
}

// Expected verdict per damage. manifestUsable tells whether the verifier could use the manifest,
// and damagedLines counts its lines that failed to read.
void TestBookVerify::damageIsFoundAndRepaired_data() {
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QStringList>("missing");
    QTest::addColumn<QStringList>("changed");
    QTest::addColumn<QStringList>("cut");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QStringList>("notRecorded");
    QTest::addColumn<bool>("manifestUsable");
    QTest::addColumn<int>("damagedLines");

    const QStringList none;
    const QStringList all = bookPages();
    QTest::newRow("page deleted") << Damage::Deleted << L({"T00002_00.QVT"}) << none << none << none
                                  << none << true << 0;
    QTest::newRow("page cut") << Damage::Cut << none << none << L({"T00003_00.QVT"}) << none << none
                              << true << 0;
    QTest::newRow("one byte flipped")
        << Damage::ByteFlipped << none << L({"T00004_00.QVT"}) << none << none << none << true << 0;
    QTest::newRow("replaced by another page")
        << Damage::ReplacedByAnother << none << L({"T00005_00.QVT"}) << none << none << none << true
        << 0;
    QTest::newRow("extra file") << Damage::ExtraFile << none << none << none << L({"T00099_00.QVT"})
                                << none << true << 0;
    // Without its line, page 1 counts as unrecorded, which is what pages of an older version are,
    // and the book still counts as whole.
    QTest::newRow("page without entry")
        << Damage::NoEntry << none << none << none << none << L({"T00001_00.QVT"}) << true << 0;
    // The page of the last line, whichever was stored last.
    QTest::newRow("manifest cut mid-entry") << Damage::ManifestCutMidEntry << none << none << none
                                            << none << L({"last line's"}) << true << 1;
    // A manifest that is a symbolic link is not used, so all six pages count as unrecorded.
    QTest::newRow("manifest is a link")
        << Damage::ManifestLink << none << none << none << none << all << false << 0;
    // One byte over bookmanifest::MaxBytes is not read either.
    QTest::newRow("manifest absurdly large")
        << Damage::ManifestHuge << none << none << none << none << all << false << 0;
}

void TestBookVerify::damageIsFoundAndRepaired() {
    QFETCH(Damage, damage);
    QFETCH(QStringList, missing);
    QFETCH(QStringList, changed);
    QFETCH(QStringList, cut);
    QFETCH(QStringList, extra);
    QFETCH(QStringList, notRecorded);
    QFETCH(bool, manifestUsable);
    QFETCH(int, damagedLines);

    QVERIFY(download());
    const QByteArray manifestBytes = readAll(manifest());
    const QString elsewhere = root_->filePath(QStringLiteral("elsewhere"));
    QByteArray userFile; // what the damage left that the repair must keep
    switch (damage) {
    case Damage::Deleted:
        QVERIFY(QFile::remove(book() + pageName(2)));
        break;
    case Damage::Cut:
        // Half its served length: the file is shorter than its record, so it counts as cut.
        QVERIFY(QFile::resize(book() + pageName(3), servedPage(pageName(3)).size() / 2));
        break;
    case Damage::ByteFlipped: {
        QByteArray bytes = servedPage(pageName(4));
        // Flips the lowest bit of the byte at one third: the size is the same and the fingerprint
        // differs, so the page counts as changed.
        bytes[bytes.size() / 3] = char(bytes[bytes.size() / 3] ^ 0x01);
        QVERIFY(writeFile(book() + pageName(4), bytes));
        break;
    }
    case Damage::ReplacedByAnother:
        QVERIFY(QFile::remove(book() + pageName(5)));
        // Page 6's bytes under page 5's name are longer than page 5's record, and a longer file
        // counts as changed, not cut.
        QVERIFY(QFile::copy(book() + pageName(6), book() + pageName(5)));
        break;
    case Damage::ExtraFile:
        // A file named like a page beyond the book's six.
        QVERIFY(writeFile(book() + pageName(99), "not of this book"));
        break;
    case Damage::NoEntry: {
        QByteArray bytes = manifestBytes;
        // Finds page 1's line by its name and removes it up to and including its newline.
        const qsizetype line = bytes.indexOf(pageName(1).toLatin1());
        bytes.remove(line, bytes.indexOf('\n', line) + 1 - line);
        QVERIFY(writeFile(manifest(), bytes));
        break;
    }
    case Damage::ManifestCutMidEntry: {
        // Dropping the last 20 bytes cuts into the final entry, so that line fails to read and
        // counts as one damaged line.
        QVERIFY(QFile::resize(manifest(), manifestBytes.size() - 20));
        // Searching back from size - 2 skips the final newline and finds the start of the last
        // line. Its first 13 bytes are the name of whichever page was stored last, and that page
        // becomes the expected unrecorded one.
        const qsizetype lastLine = manifestBytes.lastIndexOf('\n', manifestBytes.size() - 2) + 1;
        notRecorded = QStringList{QString::fromLatin1(manifestBytes.mid(lastLine, 13))};
        break;
    }
    // Moves the manifest elsewhere and leaves a symbolic link in its place. The file it points to
    // must come through the repair unchanged.
    case Damage::ManifestLink:
        QVERIFY(writeFile(elsewhere, manifestBytes));
        QVERIFY(QFile::remove(manifest()));
        QVERIFY(QFile::link(elsewhere, manifest()));
        userFile = manifestBytes;
        break;
    case Damage::ManifestHuge:
        // Grows the manifest past its bound.
        QVERIFY(QFile::resize(manifest(), bookmanifest::MaxBytes + 1));
        break;
    }
    // A snapshot of every file, hidden ones included. It shows the plain check writes nothing, and
    // what gets set aside is compared with it.
    QMap<QString, QByteArray> before;
    for (const QString& name : QDir(book()).entryList(QDir::Files | QDir::Hidden))
        before.insert(name, readAll(book() + name));

    const BookVerdict verdict = BookVerifier(book()).run();
    QCOMPARE(verdict.missing, missing);
    QCOMPARE(verdict.changed, changed);
    QCOMPARE(verdict.cut, cut);
    QCOMPARE(verdict.extra, extra);
    QCOMPARE(verdict.notRecorded, notRecorded);
    QCOMPARE(verdict.manifest != bookmanifest::Loaded::Status::Unusable, manifestUsable);
    QCOMPARE(verdict.damagedLines, damagedLines);
    // Pages of an older version are no damage; anything else is.
    QCOMPARE(verdict.whole(), damage == Damage::NoEntry);
    // intact is the book's pages less every listed kind except extra: 6 - 1 = 5 for a deleted
    // page, and 6 - 6 = 0 when the manifest is unusable.
    QCOMPARE(verdict.intact, quint32(TextPages - missing.size() - changed.size() - cut.size() -
                                     notRecorded.size()));

    // Nothing was touched by the check.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        QCOMPARE(readAll(book() + it.key()), it.value());

    // run(true) lists one set-aside file for each changed, cut or extra page; a missing page has
    // nothing to move.
    const BookVerdict setAside = BookVerifier(book()).run(true);
    QCOMPARE(setAside.setAside.size(), changed.size() + cut.size() + extra.size());
    // A second download must put back every page that is missing or was set aside.
    QVERIFY(download());
    const BookVerdict repaired = BookVerifier(book()).run();
    QVERIFY(repaired.whole());
    QCOMPARE(repaired.damagedLines, 0);
    QCOMPARE(repaired.manifest, bookmanifest::Loaded::Status::Read);
    // Compacted: the header, then one line per recorded page.
    QCOMPARE(readAll(manifest()).count('\n'), TextPages - notRecorded.size() + 1);
    for (const QString& name : bookPages())
        QCOMPARE(readAll(book() + name), servedPage(name));
    // Only the damaged pages were fetched again.
    for (const QString& name : bookPages())
        QCOMPARE(server_->requestCount("/books/b/" + name.toLatin1()),
                 1 + int(missing.contains(name) || changed.contains(name) || cut.contains(name)));
    // Whatever was damaged is kept aside, as it was.
    for (const QString& name : setAside.setAside) {
        // Cuts off ".damaged" and anything after it to find which snapshot the set-aside file came
        // from.
        const QString original = name.left(name.indexOf(QStringLiteral(".damaged")));
        QCOMPARE(readAll(book() + name), before.value(original));
    }
    if (!userFile.isEmpty())
        QCOMPARE(readAll(elsewhere), userFile);
    // The unusable manifest is set aside too. isSymLink finds a set-aside link even where exists()
    // would look at the file it points to.
    if (!manifestUsable)
        QVERIFY(QFileInfo::exists(manifest() + QStringLiteral(".damaged")) ||
                QFileInfo(manifest() + QStringLiteral(".damaged")).isSymLink());
}

void TestBookVerify::pagesOfAnOlderVersionAreNotRecorded() {
    // A book folder as an older version left it: pages, no manifest.
    QVERIFY(QDir().mkpath(book()));
    QVERIFY(writeFile(book() + QStringLiteral("bookinfo.txt"), bookInfoOf(TextPages)));
    for (const QString& name : bookPages().mid(0, 2))
        QVERIFY(writeFile(book() + name, servedPage(name)));
    QVERIFY(download());
    const BookVerdict verdict = BookVerifier(book()).run();
    // The two pages already present end up unrecorded and the four downloaded ones intact, and the
    // book still counts as whole.
    QCOMPARE(verdict.notRecorded, bookPages().mid(0, 2));
    QCOMPARE(verdict.intact, quint32(TextPages - 2));
    QVERIFY(verdict.whole());
}

void TestBookVerify::refusesABookBeingDownloaded() {
    QVERIFY(download());
    // While the lock is held, the verifier throws qvt::Error instead of checking the folder.
    const BookFolderLock held(book());
    QVERIFY_THROWS_EXCEPTION(qvt::Error, BookVerifier(book()).run());
}

// Large enough for the pages to be read on two threads: what each thread found must land
// under its page's name, in the book's order, and a stop must still end the check.
void TestBookVerify::bigBookIsCheckedOnTwoThreadsInOrder() {
    const int pages = 300;
    QVERIFY(QDir().mkpath(book()));
    QVERIFY(writeFile(book() + QStringLiteral("bookinfo.txt"), bookInfoOf(pages)));
    QHash<QString, bookmanifest::PageRecord> records;
    for (int page = 1; page <= pages; ++page) {
        const QString name = pageName(page);
        const QByteArray bytes = servedPage(name);
        QVERIFY(writeFile(book() + name, bytes));
        // Records without validators; compacted writes the manifest from them.
        records.insert(name, {name, bytes.size(), PageFingerprint::of(bytes), {}, {}});
    }
    QVERIFY(writeFile(manifest(), bookmanifest::compacted(records)));
    // Four kinds of damage spread over the book: page 70 missing, page 3 cut to 10 bytes, page 299
    // with one bit flipped, and page 150 holding page 151's longer bytes.
    QVERIFY(QFile::remove(book() + pageName(70)));
    QVERIFY(writeFile(book() + pageName(3), servedPage(pageName(3)).left(10)));
    QByteArray flipped = servedPage(pageName(299));
    flipped[100] = char(flipped[100] ^ 1);
    QVERIFY(writeFile(book() + pageName(299), flipped));
    QVERIFY(writeFile(book() + pageName(150), servedPage(pageName(151))));

    BookVerifier verifier(book());
    QList<quint32> seen;
    // Every report must give the full total, and the counts must rise in order to 300.
    verifier.setProgress([&](quint32 checked, quint32 total) {
        QCOMPARE(total, quint32(pages));
        seen << checked;
    });
    const BookVerdict verdict = verifier.run();
    QCOMPARE(verdict.missing, QStringList{pageName(70)});
    QCOMPARE(verdict.cut, QStringList{pageName(3)});
    // Listed in the book's order, page 150 before page 299.
    QCOMPARE(verdict.changed, (QStringList{pageName(150), pageName(299)}));
    QCOMPARE(verdict.intact, quint32(pages - 4));
    QVERIFY(!verdict.interrupted);
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.last(), quint32(pages));
    QVERIFY(std::is_sorted(seen.cbegin(), seen.cend()));

    // Asked before the first page is read, so no thread reads past it.
    BookVerifier stopped(book());
    stopped.setStopRequested([] { return true; });
    const BookVerdict partial = stopped.run();
    QVERIFY(partial.interrupted);
    QCOMPARE(partial.intact, 0u);
    // Page 70 is still reported missing, though no page was read.
    QCOMPARE(partial.missing, QStringList{pageName(70)});
    QVERIFY(!partial.whole());
}

// PageServerCheck compares each recorded page with the server's answer and sorts the pages into
// unchanged, changed, gone, unknown and failed.
void TestBookVerify::serverTellsPagesChangedThere() {
    QVERIFY(download());
    // The records from the manifest, in the book's order.
    const QHash<QString, bookmanifest::PageRecord> recorded =
        bookmanifest::load(book()).content.pages;
    QList<bookmanifest::PageRecord> pages;
    for (const QString& name : bookPages())
        pages.append(recorded.value(name));
    const auto path = [](int page) { return "/books/b/" + pageName(page).toLatin1(); };
    const auto length = [](int page) { return servedPage(pageName(page)).size(); };
    const auto etag = [](int page) { return "\"v1 " + pageName(page).toLatin1() + "\""; };
    // A chunked reply carries no Content-Length, so its HEAD gives no length to compare.
    const auto noLength = [] {
        TestResponse response = TestResponse::ok("x");
        response.chunked = true;
        return response;
    };
    // Each ask clears the request log, runs a fresh check and requires progress to reach all six
    // pages.
    const auto ask = [&] {
        server_->clearRequests();
        PageServerCheck check(settings_, 3);
        quint32 answered = 0;
        check.setProgress([&answered](quint32 done, quint32) { answered = done; });
        const ServerVerdict verdict = check.run(address_, pages);
        // QCOMPARE returns from the function it is in, so it runs inside a void lambda rather than
        // the one that returns the verdict.
        [&] { QCOMPARE(answered, quint32(TextPages)); }();
        return verdict;
    };

    // Page 1 was sent without validators and is compared by its length; the others by theirs.
    server_->enqueueResponse(path(1), TestResponse::ok(servedPage(pageName(1))));
    // 304 means unchanged.
    server_->enqueueResponse(path(2), TestResponse::withStatus(304));
    // A different ETag means changed.
    server_->enqueueResponse(path(3), TestResponse::ok("").withHeader("ETag", "\"v2\""));
    // A server that ignores the condition but names the same content.
    server_->enqueueResponse(path(4), TestResponse::ok("").withHeader("ETag", "W/" + etag(4)));
    // 404 means gone.
    server_->enqueueResponse(path(5), TestResponse::withStatus(404));
    // Any other failing status is reported as failed, with the page's name and the status.
    server_->enqueueResponse(path(6), TestResponse::withStatus(503));
    ServerVerdict verdict = ask();
    QCOMPARE(verdict.pages, quint32(TextPages));
    QCOMPARE(verdict.unchanged, 3u);
    QCOMPARE(verdict.changed, L({"T00003_00.QVT"}));
    QCOMPARE(verdict.gone, L({"T00005_00.QVT"}));
    QCOMPARE(verdict.failed, QStringList{QStringLiteral("T00006_00.QVT：服务器回答 503")});
    QVERIFY(!verdict.unchangedAll());
    for (const RecordedRequest& request : server_->requests()) {
        QCOMPARE(request.method, QByteArray("HEAD"));
        const bool validators = request.path != path(1);
        // mid(10, 5) takes the five digits after "/books/b/T": "00004" from
        // /books/b/T00004_00.QVT.
        QCOMPARE(request.headers.value("if-none-match"),
                 validators ? etag(request.path.mid(10, 5).toInt()) : QByteArray());
        QCOMPARE(request.headers.value("if-modified-since"),
                 validators ? QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") : QByteArray());
    }
    // Exactly one request per page, none repeated.
    QCOMPARE(server_->requestCount(), TextPages);

    // Without a length from HEAD the first byte is asked for: its Content-Range, or the whole
    // page from a server that ignores the range.
    server_->enqueueResponse(path(1), TestResponse::withStatus(405));
    server_->enqueueResponse(
        path(1), TestResponse{206, "x", {}}.withHeader(
                     "Content-Range", "bytes 0-0/" + QByteArray::number(length(1) + 5)));
    // No length from HEAD, then a server that ignores the range sends the whole page; it is the
    // recorded length, so the page is unchanged.
    server_->enqueueResponse(path(2), noLength());
    server_->enqueueResponse(path(2), TestResponse::ok(servedPage(pageName(2))));
    server_->enqueueResponse(path(3), TestResponse::withStatus(304));
    server_->enqueueResponse(path(4), noLength());
    // A total of "*" gives no length, so page 4 is unknown.
    server_->enqueueResponse(path(4),
                             TestResponse{206, "x", {}}.withHeader("Content-Range", "bytes 0-0/*"));
    server_->enqueueResponse(path(5), noLength());
    // The whole page plus four bytes is longer than recorded, so page 5 counts as changed.
    server_->enqueueResponse(path(5), TestResponse::ok(servedPage(pageName(5)) + "more"));
    server_->enqueueResponse(path(6), TestResponse::ok(servedPage(pageName(6))));
    verdict = ask();
    QCOMPARE(verdict.unchanged, 3u);
    QCOMPARE(verdict.changed, L({"T00001_00.QVT", "T00005_00.QVT"}));
    QCOMPARE(verdict.unknown, L({"T00004_00.QVT"}));
    QCOMPARE(verdict.gone, QStringList());
    QCOMPARE(verdict.failed, QStringList());
    int ranged = 0;
    for (const RecordedRequest& request : server_->requests()) {
        if (request.method == "GET") {
            ++ranged;
            QCOMPARE(request.headers.value("range"), QByteArray("bytes=0-0"));
            QVERIFY(!request.headers.contains("if-none-match"));
        }
    }
    // Pages 1, 2, 4 and 5 each needed one ranged GET, and none of those sends a condition.
    QCOMPARE(ranged, 4);

    // Through the proxy of the settings, with its credentials.
    server_->setProxyCredentials("reader", "s3cr:t");
    settings_.EnableProxy = true;
    settings_.Proxy = QStringLiteral("127.0.0.1");
    settings_.ProxyPort = server_->port();
    settings_.ProxyUsername = QStringLiteral("reader");
    settings_.ProxyPassword = QStringLiteral("s3cr:t");
    server_->clearRequests();
    // The address names a host only the proxy is asked for, so each request must arrive with the
    // full address as its target.
    verdict = PageServerCheck(settings_, 2)
                  .run(QStringLiteral("http://library.example/books/b/T00001_00.QVT"), pages);
    QVERIFY(verdict.unchangedAll());
    QCOMPARE(verdict.unchanged, quint32(TextPages));
    QCOMPARE(server_->requestCount(), TextPages);
    for (const RecordedRequest& request : server_->requests())
        QVERIFY2(request.target.startsWith("http://library.example/books/b/"),
                 request.target.constData());
    // The pages in the folder were never touched.
    QVERIFY(BookVerifier(book()).run().whole());
}

QTEST_GUILESS_MAIN(TestBookVerify)
#include "tst_bookverify.moc"
