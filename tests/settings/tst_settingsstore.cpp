/*
 * Tests SettingsStore, which loads a Settings struct from qvtdownload.ini in the user-scope INI
 * folder and saves it back, with the proxy password kept in a CredentialStore instead of the file.
 * The tests cover defaults, conversions and clamps at load, values refused at load, which are
 * listed in Settings::Refused and kept in the file as written, and a load that stops at a number
 * that is not one. They also cover what save writes or leaves alone, the limits section, a
 * keychain store without a session bus, and readProxyPasswordFile. init gives every test its own
 * temporary settings folder and a MessageRecorder for the boxes. A MemoryCredentialStore answers
 * or not as constructed, for the cases with and without a store.
 */
#include "net/TransferLimits.h"
#include "platform/Error.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "settings/CredentialStore.h"
#include "settings/KeychainCredentialStore.h"
#include "settings/ProxyPasswordFile.h"
#include "settings/SettingsStore.h"
#include "tests/support/MessageRecorder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibrary>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

using namespace std::chrono_literals;

namespace {

// The key under which the password lives in the credential store.
const QString PasswordKey = QStringLiteral("proxy/ProxyPassword");

// Every value set and none at its default, so a value left unread is visible.
const char* const FullFile = "[proxy]\n"
                             "HttpNum=12\n"
                             "ReconnectNum=4\n"
                             "EnableProxy=true\n"
                             "Proxy=proxy.example.net\n"
                             "ProxyPort=3128\n"
                             "ProxyUsername=reader\n"
                             "DestDIR=/books/\n"
                             "StartAtOnce=true\n";

// Maps a value name to its member as a QVariant, so loops over SettingsStore::valueName can
// compare any two Settings; a name with no branch here aborts through qFatal, so a value added to
// the store fails those loops at once.
QVariant field(const Settings& settings, const QString& name) {
    if (name == u"HttpNum")
        return settings.HttpNum;
    if (name == u"ReconnectNum")
        return settings.ReconnectNum;
    if (name == u"EnableProxy")
        return settings.EnableProxy;
    if (name == u"Proxy")
        return settings.Proxy;
    if (name == u"ProxyPort")
        return settings.ProxyPort;
    if (name == u"ProxyUsername")
        return settings.ProxyUsername;
    if (name == u"ProxyPassword")
        return settings.ProxyPassword;
    if (name == u"DestDIR")
        return settings.DestDIR;
    if (name == u"StartAtOnce")
        return settings.StartAtOnce;
    qFatal("unknown setting");
}

} // namespace

class TestSettingsStore : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultsWithoutFileAndWhatSaveWrites();
    void roundTripKeepsEveryValue();
    void loadConvertsStoredText_data();
    void loadConvertsStoredText();
    void numberThatIsNotOneStopsLoading_data();
    void numberThatIsNotOneStopsLoading();
    void saveAfterStoppedLoadKeepsUnreadValues();
    void refusedValueLoadsTheRest_data();
    void refusedValueLoadsTheRest();
    void tooSmallPageBoundRefusedAtLoad();
    void passwordNeverReachesTheFile();
    void plainTextPasswordMovesToCredentialStore();
    void plainTextPasswordStaysWithoutCredentialStore();
    void mirrorPauseHasItsOwnSection_data();
    void mirrorPauseHasItsOwnSection();
    void saveThatCannotWriteFails();
    void limitsLoadRefuseAndSaveOnceSet();
    void keychainWithoutSessionBusReportsNoStore();
    void proxyPasswordFileRefusedAtOnce_data();
    void proxyPasswordFileRefusedAtOnce();

private:
    // The path the store's location must report once QSettings points at the temporary folder.
    QString iniPath() const { return dir_->filePath(QStringLiteral("qvtdownload.ini")); }
    void writeIni(const QByteArray& text) const;
    QByteArray readIni() const;

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<MessageRecorder> boxes_;
};

void TestSettingsStore::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_->path());
    boxes_ = std::make_unique<MessageRecorder>();
}

void TestSettingsStore::cleanup() {
    boxes_.reset();
    dir_.reset();
}

// Writes raw bytes, so a test controls the exact text, including text QSettings would never write
// itself.
void TestSettingsStore::writeIni(const QByteArray& text) const {
    QFile file(iniPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

QByteArray TestSettingsStore::readIni() const {
    QFile file(iniPath());
    // A missing file reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The limits have a section of their own: read into the live limits at once, a refused value is
// no limit and stays in the file, and only limits the user has set are written.
void TestSettingsStore::limitsLoadRefuseAndSaveOnceSet() {
    MemoryCredentialStore credentials;
    writeIni("[limits]\nRateLimit=200\nAlternativeRateLimit=50\nRequestsPerSecond=2.5\n"
             "Schedule=mon-fri 9-18 alt, sun 0-6 stop\n");
    Settings settings;
    SettingsStore(credentials).load(settings);
    // Rates are stored in units of 1024: 200 loads as 204800 and 50 as 51200; the request rate
    // keeps its fraction.
    QCOMPARE(settings.Limits.RateLimit, 200 * 1024);
    QCOMPARE(settings.Limits.AlternativeRateLimit, 50 * 1024);
    QCOMPARE(settings.Limits.RequestsPerSecond, 2.5);
    QCOMPARE(settings.Limits.Schedule.text(), u"mon-fri 9-18 alt, sun 0-6 stop"_s);
    QVERIFY(settings.Refused.isEmpty());
    // The load also creates the limits in force and fills them with the same values.
    QVERIFY(settings.LiveLimits);
    QCOMPARE(settings.LiveLimits->settings(), settings.Limits);

    // A negative rate, a word for a rate, 5000 requests per second and a schedule in a form the
    // parser does not take: all four are refused.
    const QByteArray damaged = "[limits]\nRateLimit=-5\nAlternativeRateLimit=fast\n"
                               "RequestsPerSecond=5000\nSchedule=weekdays 9-18\n";
    writeIni(damaged);
    Settings refused;
    SettingsStore store(credentials);
    store.load(refused);
    // Refused limits leave no limit at all, the default LimitSettings.
    QCOMPARE(refused.Limits, LimitSettings());
    // Refused holds the four keys, listed in the order of their names.
    QCOMPARE(refused.Refused.keys(),
             (QStringList{settingkey::AlternativeRateLimit, settingkey::RateLimit,
                          settingkey::RequestsPerSecond, settingkey::Schedule}));
    QVERIFY(refused.Refused.value(settingkey::Schedule).contains(u"weekdays 9-18"_s));
    // A save with nothing marked leaves the refused text in the file for the user to mend.
    store.save(refused);
    {
        const QSettings file(iniPath(), QSettings::IniFormat);
        QCOMPARE(file.value(settingkey::RateLimit).toString(), u"-5"_s);
        QCOMPARE(file.value(settingkey::Schedule).toString(), u"weekdays 9-18"_s);
    }

    refused.Limits = settings.Limits;
    // markLimitsAssigned tells the store the limits were set since the load; only then does save
    // write them over the file's text.
    store.markLimitsAssigned();
    store.save(refused);
    Settings again;
    // A fresh load sees the good limits and refuses nothing.
    SettingsStore(credentials).load(again);
    QCOMPARE(again.Limits, settings.Limits);
    QVERIFY(again.Refused.isEmpty());
}

void TestSettingsStore::defaultsWithoutFileAndWhatSaveWrites() {
    MemoryCredentialStore credentials;
    SettingsStore store(credentials);
    QCOMPARE(store.location(), iniPath());

    Settings settings;
    store.load(settings);
    QCOMPARE(settings.HttpNum, 10u);
    // Retries load as a total: the stored 3 per connection times 10 connections is 30, and save
    // writes 3 back.
    QCOMPARE(settings.ReconnectNum, 30u);
    QCOMPARE(settings.EnableProxy, false);
    QCOMPARE(settings.ProxyPort, 80u);
    QCOMPARE(settings.DestDIR, platform::defaultDestinationFolder());
    QVERIFY(settings.DestDIR.endsWith(platform::folderSeparator()));
    QVERIFY(settings.Proxy.isEmpty() && settings.ProxyUsername.isEmpty() &&
            settings.ProxyPassword.isEmpty());
    QCOMPARE(settings.StartAtOnce, false);
    // A MemoryCredentialStore built without an argument answers, so the password can be kept.
    QVERIFY(store.passwordPersistent());

    store.save(settings);
    QSettings file(iniPath(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("proxy"));
    // Exactly these eight keys and no ProxyPassword; the keys are sorted before the comparison so
    // their order in the file does not matter.
    QStringList expected{u"DestDIR"_s,   u"EnableProxy"_s,   u"HttpNum"_s,      u"Proxy"_s,
                         u"ProxyPort"_s, u"ProxyUsername"_s, u"ReconnectNum"_s, u"StartAtOnce"_s};
    QStringList keys = file.childKeys();
    keys.sort();
    QCOMPARE(keys, expected);
    QCOMPARE(file.value(QStringLiteral("HttpNum")).toString(), QStringLiteral("10"));
    QCOMPARE(file.value(QStringLiteral("ReconnectNum")).toString(), QStringLiteral("3"));
    QCOMPARE(file.value(QStringLiteral("EnableProxy")).toString(), QStringLiteral("false"));
    QCOMPARE(file.value(QStringLiteral("ProxyPort")).toString(), QStringLiteral("80"));
    QCOMPARE(file.value(QStringLiteral("StartAtOnce")).toString(), QStringLiteral("false"));
    file.endGroup();
    // Values of their own sections that nobody set stay out of the file.
    QCOMPARE(file.childGroups(), QStringList{u"proxy"_s});
}

void TestSettingsStore::roundTripKeepsEveryValue() {
    MemoryCredentialStore credentials;
    Settings saved;
    saved.EnableProxy = true;
    // Commas, '=', ';' and text beyond ASCII must survive the INI quoting and encoding unchanged.
    saved.Proxy = QStringLiteral("代理.example.net, backup");
    saved.ProxyPassword = QStringLiteral("pa=ss;word");
    saved.ProxyUsername = QStringLiteral("用户");
    saved.ProxyPort = 8080;
    saved.DestDIR = QStringLiteral("/tmp/书籍/");
    saved.HttpNum = 20;
    saved.ReconnectNum = 60;
    saved.StartAtOnce = true;
    SettingsStore(credentials).save(saved);

    Settings loaded;
    SettingsStore(credentials).load(loaded);
    // The loop runs over every value name up to ValueCount, so a newly added value is compared
    // once field knows it.
    for (int i = 0; i < SettingsStore::ValueCount; ++i) {
        const QString name = SettingsStore::valueName(SettingsStore::Value(i));
        QCOMPARE(field(loaded, name), field(saved, name));
    }
}

void TestSettingsStore::loadConvertsStoredText_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");

    const QString sep = platform::folderSeparator();
    QTest::newRow("folder gets a final separator")
        << QByteArray("[proxy]\nDestDIR=/data/books\n") << u"DestDIR"_s
        << QVariant(QStringLiteral("/data/books") + sep);
    QTest::newRow("folder with separator kept")
        << QByteArray("[proxy]\nDestDIR=/data/books/\n") << u"DestDIR"_s
        << QVariant(QStringLiteral("/data/books/") + (sep == u"/" ? QString() : sep));
    QTest::newRow("proxy flag is case-sensitive")
        << QByteArray("[proxy]\nEnableProxy=True\n") << u"EnableProxy"_s << QVariant(false);
    QTest::newRow("proxy flag on")
        << QByteArray("[proxy]\nEnableProxy=true\n") << u"EnableProxy"_s << QVariant(true);
    QTest::newRow("retries multiplied by connections")
        << QByteArray("[proxy]\nHttpNum=20\nReconnectNum=3\n") << u"ReconnectNum"_s
        << QVariant(60u);
    QTest::newRow("retries of clamped connections")
        << QByteArray("[proxy]\nHttpNum=0\nReconnectNum=3\n") << u"ReconnectNum"_s << QVariant(3u);
    QTest::newRow("no connections clamped to one")
        << QByteArray("[proxy]\nHttpNum=0\n") << u"HttpNum"_s << QVariant(1u);
    // 99 connections clamp to the maximum of 40.
    QTest::newRow("too many connections clamped to forty")
        << QByteArray("[proxy]\nHttpNum=99\n") << u"HttpNum"_s << QVariant(40u);
    QTest::newRow("huge retry total saturates")
        << QByteArray("[proxy]\nHttpNum=40\nReconnectNum=4000000000\n") << u"ReconnectNum"_s
        << QVariant(4294967295u);
    QTest::newRow("unquoted comma in text")
        << QByteArray("[proxy]\nProxy=a,b\n") << u"Proxy"_s << QVariant(QStringLiteral("a,b"));
}

void TestSettingsStore::loadConvertsStoredText() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, name);
    QFETCH(QVariant, expected);
    writeIni(stored);

    MemoryCredentialStore credentials;
    Settings settings;
    SettingsStore(credentials).load(settings);
    QCOMPARE(field(settings, name), expected);
}

void TestSettingsStore::numberThatIsNotOneStopsLoading_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("connections") << u"HttpNum"_s << QByteArray("ten");
    QTest::newRow("retries") << u"ReconnectNum"_s << QByteArray("3.5");
}

void TestSettingsStore::numberThatIsNotOneStopsLoading() {
    QFETCH(QString, name);
    QFETCH(QByteArray, text);
    QByteArray stored = FullFile;
    // Searching for a newline followed by "name=" finds the line that starts with that exact key,
    // so "Proxy=" never matches "ProxyPort="; at is the start of that line, and the value is
    // replaced up to the next newline.
    const QByteArray line = name.toLatin1() + '=';
    const qsizetype at = stored.indexOf('\n' + line) + 1;
    stored.replace(at, stored.indexOf('\n', at) - at, line + text);
    writeIni(stored);

    MemoryCredentialStore credentials;
    // The password is in the store, so its loading is checked by the loop below like every other
    // value.
    credentials.write(PasswordKey, QStringLiteral("secret"));
    SettingsStore store(credentials);
    Settings settings;
    // loadOrReport returns false and shows a single box naming the value and its text.
    QVERIFY(!store.loadOrReport(settings));
    QCOMPARE(boxes_->messages.size(), 1);
    const QString shown = boxes_->messages.first().text;
    QVERIFY2(shown.contains(name) && shown.contains(QString::fromLatin1(text)), qPrintable(shown));

    const Settings initial;
    // Values are read in valueName order and the load stops at the bad one: every value before it
    // differs from a default Settings, since FullFile sets none at its default, while the bad one
    // and all after it keep the default.
    bool reached = false;
    for (int i = 0; i < SettingsStore::ValueCount; ++i) {
        const QString current = SettingsStore::valueName(SettingsStore::Value(i));
        reached = reached || current == name;
        if (reached)
            QCOMPARE(field(settings, current), field(initial, current));
        else
            QVERIFY2(field(settings, current) != field(initial, current), qPrintable(current));
    }
}

void TestSettingsStore::saveAfterStoppedLoadKeepsUnreadValues() {
    QByteArray stored = FullFile;
    // ReconnectNum comes second, so only HttpNum is loaded before the stop.
    stored.replace("ReconnectNum=4", "ReconnectNum=x");
    writeIni(stored);
    MemoryCredentialStore credentials;
    credentials.write(PasswordKey, QStringLiteral("secret"));

    SettingsStore store(credentials);
    Settings settings;
    QVERIFY(!store.loadOrReport(settings));
    settings.HttpNum = 7;
    settings.Proxy = QStringLiteral("changed.example.net");
    settings.DestDIR = QStringLiteral("/chosen/");
    // DestDIR is marked as set since the load, so save writes it although it was never read.
    store.markAssigned(SettingsStore::Value::DestDIR);
    store.save(settings);

    QSettings file(iniPath(), QSettings::IniFormat);
    file.beginGroup(QStringLiteral("proxy"));
    // Loaded before the damage: written from the live settings.
    QCOMPARE(file.value(QStringLiteral("HttpNum")).toString(), QStringLiteral("7"));
    // Unread and untouched: left as stored; assigned since: written.
    QCOMPARE(file.value(QStringLiteral("ReconnectNum")).toString(), QStringLiteral("x"));
    // Proxy was changed in memory but was neither read nor marked, so the stored text stays.
    QCOMPARE(file.value(QStringLiteral("Proxy")).toString(), QStringLiteral("proxy.example.net"));
    QCOMPARE(file.value(QStringLiteral("ProxyPort")).toString(), QStringLiteral("3128"));
    QCOMPARE(file.value(QStringLiteral("StartAtOnce")).toString(), QStringLiteral("true"));
    QCOMPARE(file.value(QStringLiteral("DestDIR")).toString(), QStringLiteral("/chosen/"));
    // The unread password stays in the store.
    QCOMPARE(credentials.read(PasswordKey), std::optional(QStringLiteral("secret")));
}

void TestSettingsStore::refusedValueLoadsTheRest_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("text");

    // A port is an integer from 1 to 65535, never silently another one, and a wrong one stops
    // nothing while the proxy is off.
    for (const char* port : {"0", "99999", "-1", "", "abc"})
        QTest::addRow("port '%s'", port) << settingkey::ProxyPort << QByteArray(port);
    // Empty is not set: never the root of the file system.
    QTest::newRow("empty folder") << settingkey::DestDIR << QByteArray("");
    // Exactly what --pause refuses: never replaced by the default.
    for (const char* pause : {"7200", "1e9", "inf", "nan", "-1", "abc", ""})
        QTest::addRow("pause '%s'", pause) << settingkey::MirrorPause << QByteArray(pause);
    // A depth of 0 is refused, and so are categories given as a word.
    QTest::newRow("no depth") << settingkey::MirrorMaxDepth << QByteArray("0");
    QTest::newRow("categories not a number")
        << settingkey::MirrorMaxCategories << QByteArray("many");
}

void TestSettingsStore::refusedValueLoadsTheRest() {
    QFETCH(QString, key);
    QFETCH(QByteArray, text);
    // The key is "section/name"; the section and the name are split apart to build the INI text.
    const QByteArray section = key.section(u'/', 0, 0).toLatin1();
    const QByteArray name = key.section(u'/', 1).toLatin1();
    QByteArray stored = FullFile;
    // Any line of that name is removed from FullFile, and the bad value is appended under its own
    // section, so the key appears once; for the keys of other sections no line is found and
    // nothing is removed.
    const qsizetype at = stored.indexOf('\n' + name + '=');
    if (at >= 0)
        stored.remove(at, stored.indexOf('\n', at + 1) - at);
    stored += '[' + section + "]\n" + name + '=' + text + '\n';
    writeIni(stored);

    MemoryCredentialStore credentials;
    credentials.write(PasswordKey, QStringLiteral("secret"));
    SettingsStore store(credentials);
    Settings settings;
    // The load succeeds with no box: a refused value is recorded, not reported, until something
    // needs it.
    QVERIFY(store.loadOrReport(settings));
    QVERIFY(boxes_->messages.isEmpty());
    QCOMPARE(settings.Refused.keys(), QStringList{key});
    try {
        // requireUsable throws a qvt::Error naming the key, its text in quotes and the file's
        // path.
        SettingsStore::requireUsable(settings, key);
        QFAIL("a refused value was usable");
    } catch (const qvt::Error& refused) {
        const QString message = refused.message();
        QVERIFY2(message.contains(QString::fromLatin1(name)) &&
                     message.contains(u'"' + QString::fromLatin1(text) + u'"') &&
                     message.contains(iniPath()),
                 qPrintable(message));
    }

    // Every other value as stored; the refused one holds no guess of its own.
    const Settings initial;
    QCOMPARE(settings.HttpNum, 12u);
    QCOMPARE(settings.ProxyUsername, u"reader"_s);
    QCOMPARE(settings.ProxyPassword, u"secret"_s);
    QCOMPARE(settings.StartAtOnce, true);
    // A refused port keeps the default port; a refused folder stays empty instead of taking the
    // default folder.
    QCOMPARE(settings.ProxyPort, key == settingkey::ProxyPort ? initial.ProxyPort : 3128u);
    QCOMPARE(settings.DestDIR, key == settingkey::DestDIR ? QString() : u"/books/"_s);
    QCOMPARE(settings.MirrorPause, initial.MirrorPause);

    // Kept as the user wrote it, for the user to mend.
    store.save(settings);
    QSettings file(iniPath(), QSettings::IniFormat);
    // Save writes the refused text back unchanged.
    QCOMPARE(file.value(key).toString(), QString::fromLatin1(text));
}

void TestSettingsStore::tooSmallPageBoundRefusedAtLoad() {
    // MaxPageBytes 10 is too small: the load reports it and returns false.
    writeIni(QByteArray(FullFile) + "[download]\nMaxPageBytes=10\n");
    MemoryCredentialStore credentials;
    SettingsStore store(credentials);
    Settings settings;
    QVERIFY(!store.loadOrReport(settings));
    QCOMPARE(boxes_->messages.size(), 1);
    const QString shown = boxes_->messages.first().text;
    QVERIFY2(shown.contains(u"MaxPageBytes"_s) && shown.contains(u"\"10\""_s), qPrintable(shown));
    // Read to the end all the same.
    QCOMPARE(settings.DestDIR, u"/books/"_s);
    // The refused bound keeps its default.
    QCOMPARE(settings.MaxPageBytes, Settings::DefaultMaxPageBytes);

    writeIni(QByteArray(FullFile) + "[download]\nMaxPageBytes=65536\n");
    // 65536 is accepted.
    store.load(settings);
    QCOMPARE(settings.MaxPageBytes, 65536);
}

void TestSettingsStore::passwordNeverReachesTheFile() {
    // Once with a store that answers and once with one that does not.
    for (const bool storeAnswers : {true, false}) {
        MemoryCredentialStore credentials(storeAnswers);
        SettingsStore store(credentials);
        Settings settings;
        store.load(settings);
        QCOMPARE(store.passwordPersistent(), storeAnswers);
        settings.ProxyPassword = QStringLiteral("s3cr3t-pw");
        store.save(settings);

        QVERIFY(!readIni().contains("s3cr3t-pw"));
        QVERIFY(!readIni().contains("ProxyPassword"));
        // The password reaches the store only when it answers; otherwise it lives in memory alone.
        QCOMPARE(credentials.read(PasswordKey),
                 storeAnswers ? std::optional(QStringLiteral("s3cr3t-pw")) : std::nullopt);

        // An emptied password leaves no entry behind.
        settings.ProxyPassword.clear();
        store.save(settings);
        // Saving an empty password removes the entry.
        QVERIFY(!credentials.contains(PasswordKey));
    }
}

void TestSettingsStore::plainTextPasswordMovesToCredentialStore() {
    writeIni("[proxy]\nProxyUsername=reader\nProxyPassword=old-secret\n");
    MemoryCredentialStore credentials;
    Settings settings;
    SettingsStore store(credentials);
    // Loading moves a password found in the file: it goes into the store and out of the file,
    // while the other values stay.
    store.load(settings);

    QCOMPARE(settings.ProxyPassword, QStringLiteral("old-secret"));
    QCOMPARE(credentials.read(PasswordKey), std::optional(QStringLiteral("old-secret")));
    QVERIFY(!readIni().contains("old-secret"));
    QVERIFY(readIni().contains("reader"));
}

void TestSettingsStore::plainTextPasswordStaysWithoutCredentialStore() {
    writeIni("[proxy]\nProxyPassword=old-secret\n");
    // Without a store that answers, the plain password is loaded and kept in the file, and a new
    // one is never written there.
    MemoryCredentialStore credentials(false);
    Settings settings;
    SettingsStore store(credentials);
    store.load(settings);

    QCOMPARE(settings.ProxyPassword, QStringLiteral("old-secret"));
    QVERIFY(!store.passwordPersistent());
    store.save(settings);
    // Not lost, and nothing new written beside it.
    QVERIFY(readIni().contains("ProxyPassword=old-secret"));
    settings.ProxyPassword = QStringLiteral("new-secret");
    store.save(settings);
    QVERIFY(!readIni().contains("new-secret"));
}

void TestSettingsStore::mirrorPauseHasItsOwnSection_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<qint64>("pauseMs");

    // No file gives 500 ms; stored values are seconds with fractions, and surrounding spaces are
    // trimmed.
    QTest::newRow("no file: half a second") << QByteArray() << qint64(500);
    QTest::newRow("seconds") << QByteArray("[mirror]\nPause=2\n") << qint64(2000);
    QTest::newRow("fraction") << QByteArray("[mirror]\nPause=0.25\n") << qint64(250);
    QTest::newRow("none") << QByteArray("[mirror]\nPause=0\n") << qint64(0);
    QTest::newRow("an hour") << QByteArray("[mirror]\nPause= 3600 \n") << qint64(3600000);
    // A Pause key in the proxy section is not read.
    QTest::newRow("not read from the proxy section")
        << QByteArray("[proxy]\nPause=3\n") << qint64(500);
}

void TestSettingsStore::mirrorPauseHasItsOwnSection() {
    QFETCH(QByteArray, stored);
    QFETCH(qint64, pauseMs);
    // The mirror text goes before FullFile, so both sections are present and both are read.
    writeIni(stored + FullFile);

    MemoryCredentialStore credentials;
    SettingsStore store(credentials);
    Settings settings;
    store.load(settings);
    QCOMPARE(settings.MirrorPause.count(), pauseMs);
    // The nine values are read as ever around it.
    QCOMPARE(settings.HttpNum, 12u);

    // None of these pauses is refused.
    QVERIFY(settings.Refused.isEmpty());

    // Never set by the program: the file keeps what the user wrote, or nothing.
    const auto storedPause = [this] {
        return QSettings(iniPath(), QSettings::IniFormat).value(settingkey::MirrorPause);
    };
    const QVariant before = storedPause();
    store.save(settings);
    QCOMPARE(storedPause(), before);
}

void TestSettingsStore::saveThatCannotWriteFails() {
    // A file where the settings folder should be: nothing can be created below it.
    const QString blocked = dir_->filePath(u"blocked"_s);
    QFile blocker(blocked);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The user scope now points at a plain file, so save cannot create qvtdownload.ini below it.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, blocked);

    MemoryCredentialStore credentials;
    SettingsStore store(credentials);
    Settings settings;
    store.load(settings);
    try {
        // The save must throw a qvt::Error naming the blocked path instead of returning as if it
        // had written.
        store.save(settings);
        QFAIL("a save that wrote nothing succeeded");
    } catch (const qvt::Error& failure) {
        QVERIFY2(failure.message().contains(blocked), qPrintable(failure.message()));
    }
}

void TestSettingsStore::keychainWithoutSessionBusReportsNoStore() {
    // The session bus address points at a path that does not exist, so no bus answers.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/qvt-test-bus");
    const QString module = QStringLiteral(QVT_KEYCHAIN_MODULE_BUILT "/qvtkeychain");
    // The store gets a 2 s timeout and the folder of the module built with the tests.
    KeychainCredentialStore keychain(QStringLiteral("qvtdownload-test"), 2s,
                                     QStringLiteral(QVT_KEYCHAIN_MODULE_BUILT));
    // Loaded by the first call, not before: a run that needs no secret never loads D-Bus.
    QVERIFY(!QLibrary(module).isLoaded());
    QElapsedTimer clock;
    clock.start();
    // With no bus, read gives nullopt, and write and remove report false.
    QCOMPARE(keychain.read(PasswordKey), std::nullopt);
    QVERIFY(QLibrary(module).isLoaded());
    QVERIFY(!keychain.write(PasswordKey, QStringLiteral("x")));
    QVERIFY(!keychain.remove(PasswordKey));
    // Only the first call may wait for the store.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));

    // Without its module, the store is one that does not answer.
    QTemporaryDir empty;
    KeychainCredentialStore missing(QStringLiteral("qvtdownload-test"), 2s, empty.path());
    // The warning is expected; QTest fails the test if it never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no credential store")));
    QCOMPARE(missing.read(PasswordKey), std::nullopt);
    QVERIFY(!missing.write(PasswordKey, QStringLiteral("x")));
}

void TestSettingsStore::proxyPasswordFileRefusedAtOnce_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("password"); // empty: refused
    QTest::addColumn<QString>("reason");

    // A kind starting with "file:" gives the file's contents, "fifo" and "dir" make a pipe and a
    // folder, and anything else is a path used as it is. Only the first line counts, without its
    // \r\n: "pw 1" keeps its inner space.
    QTest::newRow("first line") << u"file:pw 1\r\nsecond"_s << u"pw 1"_s << QString();
    QTest::newRow("pipe without writer") << u"fifo"_s << QString() << u"is a pipe"_s;
    QTest::newRow("device") << u"/dev/null"_s << QString() << u"is a device"_s;
    QTest::newRow("folder") << u"dir"_s << QString() << u"is a folder"_s;
    QTest::newRow("empty") << u"file:"_s << QString() << u"holds no password"_s;
    QTest::newRow("empty first line") << u"file:\nsecond"_s << QString() << u"holds no password"_s;
}

void TestSettingsStore::proxyPasswordFileRefusedAtOnce() {
#ifndef Q_OS_UNIX
    QSKIP("pipes and devices of Unix");
#else
    QFETCH(QString, kind);
    QFETCH(QString, password);
    QFETCH(QString, reason);
    QString path = dir_->filePath(u"password"_s);
    if (kind.startsWith(u"file:")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kind.mid(5).toUtf8());
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    } else if (kind == u"fifo") {
        // A pipe with no writer blocks whoever opens it for reading, so it must be refused without
        // being opened; the 2 s limit below checks that.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (kind == u"dir") {
        QVERIFY(QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    } else {
        path = kind;
    }

    QElapsedTimer clock;
    clock.start();
    try {
        // A row that expects a password must return it; a refused row must throw with its reason
        // and the path. A refused row that returns instead fails one of the two checks.
        QCOMPARE(readProxyPasswordFile(path), password);
        QVERIFY(!password.isEmpty());
    } catch (const qvt::Error& refused) {
        QVERIFY2(!reason.isEmpty() && refused.message().contains(reason) &&
                     refused.message().contains(path),
                 qPrintable(refused.message()));
    }
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
#endif
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"
