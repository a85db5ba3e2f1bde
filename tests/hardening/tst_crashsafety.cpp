/*
 * Runs helper programs as child processes, kills them with SIGKILL at chosen moments and checks
 * what they left on disk. init() creates a fresh temporary directory for each test, with work,
 * config, cache and dest folders, and start() points each child's working directory and XDG homes
 * into it. A catalogue saver killed during its third save must leave every record from one whole
 * round. A book download killed in mid-book must leave only whole pages and a matching manifest,
 * and must then resume without fetching those pages again. A window killed after the autosave
 * delay must keep the states it changed. On anything but Unix every test is skipped.
 */
#include "catalogue/CatalogueTable.h"
#include "download/BookManifest.h"
#include "download/BookVerifier.h"
#include "download/DownloadQueue.h"
#include "download/PageFingerprint.h"
#include "tests/support/ProcessRun.h"
#include "tests/support/ServedBooks.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHttpServer.h"
#include "texts/Rc.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Fault = TestResponse::Fault;

namespace {

// The body is the text "page N" repeated 20000 + 7N times. For page 12 that is "page 12" (7 bytes)
// × 20084 = 140588 bytes, so its stall below comes after 70294 bytes.
QByteArray pageBody(int page) {
    // Large enough that a page is in transfer for a while, distinct per page.
    return QByteArray("page ").append(QByteArray::number(page)).repeated(20000 + page * 7);
}

} // namespace

class TestCrashSafety : public QObject {
    Q_OBJECT

private slots:
    // This process reads files the children wrote, so it takes the same value that start() passes
    // to them.
    void initTestCase() { qputenv("QVT_CODEPAGE", "936"); } // as the programs started here
    void init();
    void cleanup();

    void killedCatalogueSaveKeepsOneWholeRound_data();
    void killedCatalogueSaveKeepsOneWholeRound();
    void killedBookDownloadResumes();
    void killedWindowKeepsAutosavedStates();

private:
    std::unique_ptr<QProcess> start(const QString& program, const QStringList& arguments);
    QString path(const QString& relative) const { return dir_->filePath(relative); }

    std::unique_ptr<QTemporaryDir> dir_;
};

// QSKIP inside init() skips every test function on platforms where kill() is not SIGKILL. Of the
// folders, work is each child's working directory, config and cache become its XDG homes, and dest
// is the download target.
void TestCrashSafety::init() {
#ifndef Q_OS_UNIX
    QSKIP("kills with SIGKILL");
#endif
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    for (const char* folder : {"work", "config", "cache", "dest"})
        QVERIFY(QDir(dir_->path()).mkpath(QLatin1String(folder)));
}

// Destroying the QTemporaryDir removes it with everything the children wrote.
void TestCrashSafety::cleanup() {
    dir_.reset();
}

// The child starts asynchronously, and the callers' timed waits cover its startup. Forwarding
// stderr puts the children's messages in the test log while stdout stays readable for the
// "saving"/"changed" lines.
std::unique_ptr<QProcess> TestCrashSafety::start(const QString& program,
                                                 const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
    environment.insert(QStringLiteral("QVT_CODEPAGE"), QStringLiteral("936"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(path(QStringLiteral("work")));
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(program, arguments);
    return process;
}

// The delay counts from the moment "saving 3" is seen. Rows from 0 to 10 ms aim the kill at
// different points inside that save.
void TestCrashSafety::killedCatalogueSaveKeepsOneWholeRound_data() {
    QTest::addColumn<int>("delayMs"); // after the third save began

    QTest::newRow("at once") << 0;
    QTest::newRow("2 ms") << 2;
    QTest::newRow("5 ms") << 5;
    QTest::newRow("10 ms") << 10;
}

// The saver rewrites 20000 records per round. The test waits up to 120 s for "saving 3", waits
// delayMs, kills the saver and then requires the file to hold one consistent round.
void TestCrashSafety::killedCatalogueSaveKeepsOneWholeRound() {
    QFETCH(int, delayMs);
    const int records = 20000;
    const QString file = path(QStringLiteral("qvtinfo.cds"));
    auto saver = start(QStringLiteral(CATALOGUE_SAVER_PATH), {file, QString::number(records)});

    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += saver->readAllStandardOutput()).contains("saving 3\n"),
                             120000);
    QTest::qWait(delayMs);
    saver->kill();
    QVERIFY(waitForExit(*saver, 10000));
    output += saver->readAllStandardOutput();
    // The round is parsed from the last "saved N" line. With output ending "saved 2\nsaving 3\n",
    // mid takes the text after "saved " up to the newline, "2". A "saving" line never matches
    // "saved ", and "saving 3" comes after "saved 2", so lastSaved is at least 2.
    const qsizetype lastLine = output.lastIndexOf("saved ");
    const int lastSaved =
        output.mid(lastLine + 6, output.indexOf('\n', lastLine) - lastLine - 6).toInt();
    QVERIFY(lastSaved >= 2);

    CatalogueTable table(file);
    table.Open();
    QCOMPARE(table.RecordCount(), records);
    // Every record from one and the same round: the last one reported or the one cut short.
    table.First();
    // The first record fixes the round. It may be lastSaved, or lastSaved + 1 when the cut-short
    // save reached the disk before the kill while its "saved" line did not get out.
    const QByteArray round = table.AsString(CatalogueField::Data1);
    QVERIFY2(round.toInt() == lastSaved || round.toInt() == lastSaved + 1, round.constData());
    // IDs must run from 1 to 20000 in order with no gap, and every field must carry the same round
    // mark.
    for (qint32 id = 1; !table.Eof(); table.Next(), ++id) {
        QCOMPARE(table.AsInteger(CatalogueField::ID), id);
        QCOMPARE(table.AsString(CatalogueField::Data1), round);
        QCOMPARE(table.AsString(CatalogueField::ItemName),
                 "round " + round + " record " + QByteArray::number(id));
    }
    // And it takes the next save.
    table.First();
    // An edit on the reopened file must survive Close and Open, which shows the file left by the
    // kill still takes saves.
    table.Edit();
    table.SetField(CatalogueField::Data1, QByteArrayLiteral("after"));
    table.Post();
    table.Close();
    table.Open();
    QCOMPARE(table.AsString(CatalogueField::Data1), QByteArray("after"));
}

// The book has 40 pages. bookinfo.txt gives the count plus ten remark lines, and the download runs
// with three connections.
void TestCrashSafety::killedBookDownloadResumes() {
    const int pages = 40;
    QByteArray info = "text_number=" + QByteArray::number(pages) + "\r\n";
    for (int i = 0; i < 10; ++i)
        info += "remark_" + QByteArray::number(i) + "=x\r\n";

    TestHttpServer server;
    QVERIFY(server.listen());
    // First run: every page comes slowly, page 12 stops halfway and never ends.
    bool slow = true;
    server.setHandler([&](const RecordedRequest& request) {
        if (request.path == "/books/b/bookinfo.txt")
            return TestResponse::ok(info);
        // mid(9) strips "/books/b/", leaving a name such as "T00012_00.QVT". Its characters 1..5,
        // "00012", give page 12.
        const QByteArray name = request.path.mid(9);
        const int page = name.mid(1, 5).toInt();
        if (!request.path.startsWith("/books/b/T") || page < 1 || page > pages)
            return TestResponse::withStatus(404);
        TestResponse response = TestResponse::ok(pageBody(page));
        // `slow` is captured by reference, so it switches the behaviour between the two runs. In
        // the first run each page waits 30 ms, and page 12 sends half its body and then stalls for
        // good.
        if (slow) {
            response.delayMs = 30;
            if (page == 12) {
                response.fault = Fault::Stall;
                response.partialBytes = int(response.body.size() / 2);
            }
        }
        return response;
    });
    const QStringList arguments = {QStringLiteral("get"),
                                   QStringLiteral("--title"),
                                   QStringLiteral("book"),
                                   QStringLiteral("--first-page"),
                                   server.baseUrl() + QStringLiteral("/books/b/T00001_00.QVT"),
                                   QStringLiteral("--dest"),
                                   path(QStringLiteral("dest")),
                                   QStringLiteral("--connections"),
                                   QStringLiteral("3")};
    const QString book = path(QStringLiteral("dest/book/"));

    auto first = start(QStringLiteral(QVTDL_PATH), arguments);
    // The kill happens once page 20 has been requested, while page 12 still hangs. The checks
    // after it require at least one page on disk.
    QTRY_VERIFY_WITH_TIMEOUT(server.requestCount("/books/b/" + pageName(20).toLatin1()) == 1,
                             60000);
    first->kill();
    QVERIFY(waitForExit(*first, 10000));
    // CrashExit shows the kill ended the run, not a normal finish.
    QCOMPARE(first->exitStatus(), QProcess::CrashExit);

    // Whatever carries a page's name is that page, whole.
    const QStringList stored = QDir(book).entryList({QStringLiteral("T*_00.QVT")}, QDir::Files);
    QVERIFY(!stored.isEmpty());
    // Page 12 never arrived whole, so nothing may carry its name.
    QVERIFY(!stored.contains(pageName(12)));
    for (int page = 1; page <= pages; ++page) {
        if (stored.contains(pageName(page)))
            QCOMPARE(readAll(book + pageName(page)), pageBody(page));
    }
    // The manifest is whole up to its last complete line, and each line is its page's. The
    // lines of the last fraction of a second went with the program.
    const bookmanifest::Loaded manifest = bookmanifest::load(book);
    QCOMPARE(manifest.status, bookmanifest::Loaded::Status::Read);
    // At most one damaged line is allowed: the one being written when the process died. Every
    // recorded page must exist and match its fingerprint.
    QVERIFY(manifest.content.damagedLines <= 1);
    for (const auto& record : manifest.content.pages) {
        QVERIFY2(stored.contains(record.name), qPrintable(record.name));
        QCOMPARE(record.fingerprint, PageFingerprint::of(readAll(book + record.name)));
    }

    slow = false;
    // Counts are cleared so that the request checks below cover only the second run.
    server.clearRequests();
    auto second = start(QStringLiteral(QVTDL_PATH), arguments);
    // The second run gets every page fast and whole, and must finish on its own with exit code 0.
    QVERIFY(waitForExit(*second, 60000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    for (int page = 1; page <= pages; ++page)
        QCOMPARE(readAll(book + pageName(page)), pageBody(page));
    // No *.tmp file may remain in the book folder once the download has finished.
    QCOMPARE(QDir(book).entryList({QStringLiteral("*.tmp")}, QDir::Files), QStringList());
    // Pages stored before the kill were not fetched again.
    for (const QString& name : stored)
        QCOMPARE(server.requestCount("/books/b/" + name.toLatin1()), 0);
    // And the book checks whole against what was recorded before and after the kill; only
    // pages stored before it can lack their line.
    const BookVerdict verdict = BookVerifier(book).run();
    // intact + notRecorded must come to 40. A page may lack its manifest line only if it was
    // stored before the kill.
    QVERIFY(verdict.whole());
    QCOMPARE(verdict.intact + quint32(verdict.notRecorded.size()), quint32(pages));
    for (const QString& name : verdict.notRecorded)
        QVERIFY2(stored.contains(name), qPrintable(name));
}

// Before the window starts, this test writes the config ini, a host file and a catalogue with one
// category (ID 1) and three books (IDs 11 to 13) under it, each in StateList.
void TestCrashSafety::killedWindowKeepsAutosavedStates() {
    const QString file = path(QStringLiteral("work/qvtinfo.cds"));
    {
        // The inner scope destroys the QSettings object, which writes the ini before the child
        // reads it from its XDG config home.
        QSettings settings(path(QStringLiteral("config/qvtdownload.ini")), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("proxy"));
        settings.setValue(QStringLiteral("DestDIR"), path(QStringLiteral("dest/")));
    }
    // The host file and the catalogue go into work, which is the child's working directory.
    QFile host(path(QStringLiteral("work/qvthost.dat")));
    QVERIFY(host.open(QIODevice::WriteOnly));
    host.write("http://127.0.0.1:9/servlet/\r\n");
    host.close();
    {
        CatalogueTable table(file);
        table.Open();
        table.Append();
        table.SetField(CatalogueField::ID, 1);
        table.SetField(CatalogueField::ItemName, QByteArrayLiteral("category"));
        table.SetField(CatalogueField::ParentID, 0);
        table.SetField(CatalogueField::ParentName, QByteArrayLiteral("0"));
        table.SetField(CatalogueField::Flag, QByteArrayLiteral("2"));
        table.SetField(CatalogueField::Data1, QByteArrayLiteral("c1"));
        table.Post();
        for (qint32 id = 11; id <= 13; ++id) {
            table.Append();
            table.SetField(CatalogueField::ID, id);
            table.SetField(CatalogueField::ItemName, "book " + QByteArray::number(id));
            table.SetField(CatalogueField::ParentID, 1);
            table.SetField(CatalogueField::ParentName, QByteArrayLiteral("category"));
            table.SetField(CatalogueField::Flag, QByteArrayLiteral("9"));
            table.SetField(CatalogueField::Data1, "b" + QByteArray::number(id));
            table.SetField(CatalogueField::Data2, QByteArrayLiteral("author"));
            table.SetField(CatalogueField::Data3, QByteArrayLiteral("3"));
            table.SetField(CatalogueField::Data4,
                           "http://127.0.0.1:9/b" + QByteArray::number(id) + "/T00001_00.QVT");
            table.SetField(CatalogueField::BookFlag, Rc::StateList());
            table.Post();
        }
        // The table is closed before the child opens the same file.
        table.Close();
    }

    auto window = start(QStringLiteral(AUTOSAVE_VICTIM_PATH), {});
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += window->readAllStandardOutput()).contains("changed\n"),
                             30000);
    // A few seconds after the change, the file has it whatever happens next.
    QTest::qWait(DownloadQueue::AutosaveDelayMs + 1500);
    window->kill();
    QVERIFY(waitForExit(*window, 10000));
    QCOMPARE(window->exitStatus(), QProcess::CrashExit);

    CatalogueTable table(file);
    table.Open();
    // The four records are the category and three books. The loop skips the first record, the
    // category appended first, and checks that every book is now StateNotDL.
    QCOMPARE(table.RecordCount(), 4);
    for (table.First(), table.Next(); !table.Eof(); table.Next())
        QCOMPARE(table.AsString(CatalogueField::BookFlag), Rc::StateNotDL());
}

QTEST_MAIN(TestCrashSafety)
#include "tst_crashsafety.moc"
