/*
 * Checks the platform layer with Qt Test: how the system code page is chosen from the QVT_CODEPAGE
 * variable or from a locale, where the work folder lies, that state names and user texts come out
 * in the chosen code page, and that runGuarded turns a thrown qvt::Error into an error box and a
 * false result. QVT_CODEPAGE is set with qputenv and never restored, so the value one test leaves
 * holds for the tests after it in the same run. For that reason each test that reads texts sets
 * the variable itself before its first read.
 */
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestFiles.h"
#include "texts/Rc.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

// Qt Test runs each private slot as a test; a slot ending in _data fills a table of rows, and the
// slot of the same name without that ending runs once per row, reading its columns through QFETCH.
class PlatformTest final : public QObject {
    Q_OBJECT

private slots:
    void codePageFromEnvironment_data();
    void codePageFromEnvironment();
    void codePageFromLocale_data();
    void codePageFromLocale();
    void workFolderKeepsFilesOutOfTheStartFolder_data();
    void workFolderKeepsFilesOutOfTheStartFolder();
    void stateNamesFitTheirFieldAndStayDistinct_data();
    void stateNamesFitTheirFieldAndStayDistinct();
    void textsComeInTheSystemCodePage();
    void guardShowsFailureAndGoesOn();
};

// Each row gives the raw bytes put into QVT_CODEPAGE and the unsigned code page systemCodePage
// must report for them.
void PlatformTest::codePageFromEnvironment_data() {
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<unsigned>("expected");
    QTest::newRow("simplified") << QByteArray("936") << 936u;
    QTest::newRow("traditional") << QByteArray("950") << 950u;
    QTest::newRow("western") << QByteArray("1252") << 1252u;
}

void PlatformTest::codePageFromEnvironment() {
    QFETCH(QByteArray, setting);
    QFETCH(unsigned, expected);
    // The variable is changed between rows of one process, so every row after the first passes
    // only if systemCodePage reads it again on each call.
    qputenv("QVT_CODEPAGE", setting);
    QCOMPARE(platform::systemCodePage(), expected);
}

void PlatformTest::codePageFromLocale_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<unsigned>("expected");
    // Singapore goes with mainland China (936); Hong Kong and the Hant script go with Taiwan
    // (950).
    QTest::newRow("zh_CN") << QStringLiteral("zh_CN") << 936u;
    QTest::newRow("zh_SG") << QStringLiteral("zh_SG") << 936u;
    QTest::newRow("zh_TW") << QStringLiteral("zh_TW") << 950u;
    QTest::newRow("zh_HK") << QStringLiteral("zh_HK") << 950u;
    QTest::newRow("zh_Hant") << QStringLiteral("zh_Hant") << 950u;
    // Outside a Chinese locale the program is as on a simplified-Chinese system: one script.
    QTest::newRow("C") << QStringLiteral("C") << 936u;
    QTest::newRow("en_US") << QStringLiteral("en_US") << 936u;
    QTest::newRow("de_DE") << QStringLiteral("de_DE") << 936u;
}

void PlatformTest::codePageFromLocale() {
    QFETCH(QString, locale);
    QFETCH(unsigned, expected);
    QCOMPARE(platform::codePageOfLocale(QLocale(locale)), expected);
}

void PlatformTest::workFolderKeepsFilesOutOfTheStartFolder_data() {
    QTest::addColumn<QString>("held"); // the program's file the start folder holds, if any
    QTest::addColumn<bool>("stays");
    // A start folder holding either of these two program files is kept as the work folder; with
    // neither, the work folder is data/qvtdownload under XDG_DATA_HOME.
    QTest::newRow("server address file") << QStringLiteral("qvthost.dat") << true;
    QTest::newRow("catalogue") << QStringLiteral("qvtinfo.cds") << true;
    QTest::newRow("neither: the home folder of a menu start") << QString() << false;
    QTest::newRow("another file") << QStringLiteral("notes.txt") << false;
}

void PlatformTest::workFolderKeepsFilesOutOfTheStartFolder() {
    QFETCH(QString, held);
    QFETCH(bool, stays);
    // The temporary folder is the start folder, and its data subfolder is XDG_DATA_HOME, so the
    // test touches nothing under the real home.
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    if (!held.isEmpty())
        QVERIFY(writeFile(home.filePath(held), "x"));
    // The window's folder, also for another program (qvtdl) that asks.
    const QString data = home.filePath(QStringLiteral("data/qvtdownload"));
    // data/qvtdownload does not exist beforehand, so the isDir check passes only if workFolder
    // creates the folder it returns.
    const QString folder = platform::workFolder(home.path());
    QCOMPARE(folder, stays ? home.path() : data);
    QVERIFY(QFileInfo(folder).isDir());
}

void PlatformTest::stateNamesFitTheirFieldAndStayDistinct_data() {
    QTest::addColumn<QByteArray>("codePage");
    QTest::newRow("936") << QByteArray("936");
    QTest::newRow("950") << QByteArray("950");
    // A Western system must not turn the Chinese state names into identical question marks.
    QTest::newRow("1252") << QByteArray("1252");
}

void PlatformTest::stateNamesFitTheirFieldAndStayDistinct() {
    QFETCH(QByteArray, codePage);
    qputenv("QVT_CODEPAGE", codePage);
    // Six state names from Rc plus notListedMarker, seven in all; every row checks them in its own
    // code page.
    const QList<QByteArray> names = {
        Rc::StateList(),        Rc::StateNotDL(), Rc::StateDownloading(), Rc::StateCompleted(),
        Rc::StateUncompleted(), Rc::StateError(), qvt::notListedMarker()};
    for (const QByteArray& name : names) {
        // Each name must fit a field of 10 bytes and hold no '?', the byte a failed conversion
        // leaves.
        QVERIFY2(name.size() <= 10, name.constData());
        QVERIFY(!name.contains('?'));
    }
    // Starting j at i + 1 compares each pair of names once.
    for (qsizetype i = 0; i < names.size(); ++i)
        for (qsizetype j = i + 1; j < names.size(); ++j)
            QVERIFY(names[i] != names[j]);
    // StateList must fill the field exactly, in every code page of the table.
    QCOMPARE(Rc::StateList().size(), 10);
    // Stored bytes, not a text: GB2312 whatever the code page.
    QCOMPARE(qvt::notListedMarker(), QByteArray("\xCE\xB4\xC1\xD0\xB1\xED"));
}

void PlatformTest::textsComeInTheSystemCodePage() {
    qputenv("QVT_CODEPAGE", "936");
    // BookLeft is compared as raw bytes, while Rc::ui turns bytes of the current code page into a
    // QString for comparing with text.
    QCOMPARE(Rc::BookLeft(), QByteArray("\xA1\xB6"));
    QCOMPARE(Rc::ui(Rc::ExitConfirm()), QStringLiteral("有任务正在下载，确定要退出吗？"));
    // The code page changes mid-test, so each text is converted by the code page in force at the
    // time of its call.
    qputenv("QVT_CODEPAGE", "950");
    // On a traditional-Chinese system the texts come in their traditional BIG5 form.
    QCOMPARE(Rc::ui(Rc::StateCompleted()), QStringLiteral("下載完成"));
    QCOMPARE(Rc::ui(Rc::DownloadAllCompleted()), QStringLiteral("祝賀您，下載任務全部完成了!"));
}

void PlatformTest::guardShowsFailureAndGoesOn() {
    // The boxes raised while the recorder lives are read back through it instead of being shown.
    MessageRecorder boxes;
    // A callable that throws qvt::Error makes runGuarded return false and show the error's
    // message; one that returns normally gives true.
    QVERIFY(!platform::runGuarded([] { throw qvt::Error(QStringLiteral("磁盘已满")); }));
    QVERIFY(platform::runGuarded([] {}));
    // Exactly one box: the run that threw shows its message, and the run that succeeded shows
    // none.
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("磁盘已满")});
    QCOMPARE(boxes.messages.first().kind, platform::MessageKind::Error);
}

// QTEST_GUILESS_MAIN builds a QCoreApplication, enough for tests that open no window.
QTEST_GUILESS_MAIN(PlatformTest)
#include "tst_platform.moc"
