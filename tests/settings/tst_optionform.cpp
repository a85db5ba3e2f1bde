/*
 * Drives the TOptionForm dialog through its named child controls as a user would, and checks what
 * OK (BitBtn1), Cancel (BitBtn2) and the folder button (BitBtn3) do to the form's settings, the
 * INI file and the credential store. init builds a fresh temporary settings folder, message
 * handler, in-memory credential store, SettingsStore and form for every test, and cleanup takes
 * them down in the reverse order. No box is ever shown: the handler records each one in boxes_ and
 * answers Ok. The form shows retries per connection while its settings hold the total, so several
 * checks work with products such as 3 × 20 = 60.
 */
#include "net/ProxySetup.h"
#include "net/TransferLimits.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "settings/CredentialStore.h"
#include "settings/SettingsStore.h"
#include "settings/TOptionForm.h"
#include "texts/Rc.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

class TestOptionForm : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void okAppliesConnectionsAndRetries();
    void portThatIsNotAPortKeepsDialogOpen_data();
    void portThatIsNotAPortKeepsDialogOpen();
    void cancelDiscardsEveryChange();
    void browsingFillsFolderAndOkAddsSeparator_data();
    void browsingFillsFolderAndOkAddsSeparator();
    void destroyingSavesAndPasswordNoteFollowsStore();
    void unusableStoredValuesAreSaidAndKept();
    void limitsPageAppliesAtOnceAndStoresOnlyChanges();

private:
    // Finds a child by object name and aborts the whole run through qFatal when none exists, so a
    // renamed control stops the tests at once instead of handing back a null pointer.
    template <typename T> T* control(const char* name) const {
        auto* found = form_->findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("missing control %s", name);
        return found;
    }
    void click(const char* button) const { control<QPushButton>(button)->click(); }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<MemoryCredentialStore> credentials_;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<TOptionForm> form_;
    // Every box raised while a test runs, in order, as its kind and text.
    QList<std::pair<platform::MessageKind, QString>> boxes_;
};

void TestOptionForm::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    // QSettings' user-scope INI files now lie in the temporary folder, so qvtdownload.ini is read
    // and written there.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_->path());
    boxes_.clear();
    // Every box, question or not, is answered Ok.
    platform::setMessageHandler(
        [this](platform::MessageKind kind, const QString& text, platform::MessageButtons) {
            boxes_.append({kind, text});
            return platform::MessageAnswer::Ok;
        });
    credentials_ = std::make_unique<MemoryCredentialStore>();
    store_ = std::make_unique<SettingsStore>(*credentials_);
    // The form loads through the store while it is built; unusableStoredValuesAreSaidAndKept
    // counts on boxes raised during construction.
    form_ = std::make_unique<TOptionForm>(*store_);
    // The default browser returns an empty string, the same as a cancelled pick, so no test opens
    // a real folder dialog.
    form_->setFolderBrowser([](QWidget*, const QString&, const QString&) { return QString(); });
}

void TestOptionForm::cleanup() {
    // The form refers to the store and the store to the credentials, so each is destroyed before
    // what it uses; the folder goes last, after the form's save on destruction has written into
    // it.
    form_.reset();
    store_.reset();
    credentials_.reset();
    platform::setMessageHandler({});
    dir_.reset();
}

void TestOptionForm::okAppliesConnectionsAndRetries() {
    form_->show();
    // The defaults are 10 connections and 3 retries, while the settings hold 3 × 10 = 30 retries
    // in all.
    QCOMPARE(control<QSpinBox>("UDThreadNum")->value(), 10);
    QCOMPARE(control<QSpinBox>("UDReconnectNum")->value(), 3);
    // The edit beside the spin box echoes its value and cannot be typed in.
    QCOMPARE(control<QLineEdit>("EditThreadNum")->text(), u"10"_s);
    QVERIFY(control<QLineEdit>("EditThreadNum")->isReadOnly());

    control<QSpinBox>("UDThreadNum")->setValue(20);
    click("BitBtn1");
    QVERIFY(!form_->isVisible());
    QCOMPARE(form_->result(), int(QDialog::Accepted));
    QCOMPARE(form_->HttpNum(), 20u);
    // OK with 20 connections and 3 retries per connection gives a total of 3 × 20 = 60.
    QCOMPARE(form_->ReconnectNum(), 60u);
    QVERIFY(boxes_.isEmpty());

    // The up-downs cannot leave their ranges.
    control<QSpinBox>("UDThreadNum")->setValue(41);
    control<QSpinBox>("UDReconnectNum")->setValue(-1);
    // The spin boxes clamp: 41 becomes the maximum of 40 connections and -1 becomes 0 retries.
    QCOMPARE(control<QSpinBox>("UDThreadNum")->value(), 40);
    QCOMPARE(control<QSpinBox>("UDReconnectNum")->value(), 0);
}

void TestOptionForm::portThatIsNotAPortKeepsDialogOpen_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("message");
    // A port that is not a number gives OptionErrorInput alone; a number outside 1 to 65535 adds a
    // newline, OptionErrorPort and the number itself.
    const QString notANumber = Rc::ui(Rc::OptionErrorInput());
    const QString outOfRange = notANumber + u'\n' + Rc::ui(Rc::OptionErrorPort());
    QTest::newRow("empty") << QString() << notANumber;
    QTest::newRow("letters") << u"http"_s << notANumber;
    // A leading minus makes "-8080" not a number instead of an out-of-range port.
    QTest::newRow("negative") << u"-8080"_s << notANumber;
    QTest::newRow("zero") << u"0"_s << outOfRange + u"0"_s;
    // The spaces around 99999 are trimmed before the check, so the message shows the bare number.
    QTest::newRow("above 65535") << u" 99999 "_s << outOfRange + u"99999"_s;
}

void TestOptionForm::portThatIsNotAPortKeepsDialogOpen() {
    QFETCH(QString, port);
    QFETCH(QString, message);
    form_->show();
    // The connections and the proxy fields come before the port in the order OK applies them, and
    // the username after it.
    control<QSpinBox>("UDThreadNum")->setValue(25);
    control<QCheckBox>("CheckProxy")->setChecked(true);
    control<QLineEdit>("EditProxy")->setText(u"proxy.example.net"_s);
    control<QLineEdit>("EditProxyPort")->setText(port);
    control<QLineEdit>("EditProxyUsername")->setText(u"reader"_s);
    click("BitBtn1");

    QCOMPARE(boxes_.size(), 1);
    QCOMPARE(boxes_.first().first, platform::MessageKind::Error);
    QCOMPARE(boxes_.first().second, message);
    QVERIFY(form_->isVisible());
    // The steps before the port are in force, the ones after it are not.
    QCOMPARE(form_->HttpNum(), 25u);
    QCOMPARE(form_->EnableProxy(), true);
    QCOMPARE(form_->Proxy(), u"proxy.example.net"_s);
    // The port keeps its default of 80, the username stays empty, and the retries stay at the old
    // 3 × 10 = 30 instead of 3 × 25: they are applied after the port, so the stop at the port
    // never reached them.
    QCOMPARE(form_->ProxyPort(), 80u);
    QCOMPARE(form_->ProxyUsername(), QString());
    QCOMPARE(form_->ReconnectNum(), 30u);
}

void TestOptionForm::cancelDiscardsEveryChange() {
    // The settings are copied before the dialog opens, to compare field by field after Cancel.
    const Settings before = form_->settings();
    form_->show();
    control<QSpinBox>("UDThreadNum")->setValue(5);
    control<QSpinBox>("UDReconnectNum")->setValue(9);
    control<QCheckBox>("CheckProxy")->setChecked(true);
    control<QLineEdit>("EditProxy")->setText(u"p"_s);
    control<QLineEdit>("EditProxyPort")->setText(u"1"_s);
    control<QLineEdit>("EditProxyUsername")->setText(u"u"_s);
    control<QLineEdit>("EditProxyPassword")->setText(u"pw"_s);
    control<QLineEdit>("EditDIR")->setText(u"/elsewhere"_s);
    click("BitBtn2");
    QVERIFY(!form_->isVisible());
    QCOMPARE(form_->result(), int(QDialog::Rejected));

    const Settings& after = form_->settings();
    QCOMPARE(after.HttpNum, before.HttpNum);
    QCOMPARE(after.ReconnectNum, before.ReconnectNum);
    QCOMPARE(after.EnableProxy, before.EnableProxy);
    QCOMPARE(after.Proxy, before.Proxy);
    QCOMPARE(after.ProxyPort, before.ProxyPort);
    QCOMPARE(after.ProxyUsername, before.ProxyUsername);
    QCOMPARE(after.ProxyPassword, before.ProxyPassword);
    QCOMPARE(after.DestDIR, before.DestDIR);

    // Opened again after Cancel, the controls show the settings once more, not the edits that were
    // thrown away.
    form_->show();
    QCOMPARE(control<QSpinBox>("UDThreadNum")->value(), 10);
    QCOMPARE(control<QSpinBox>("UDReconnectNum")->value(), 3);
    QVERIFY(!control<QCheckBox>("CheckProxy")->isChecked());
    QCOMPARE(control<QLineEdit>("EditProxyPort")->text(), u"80"_s);
    QCOMPARE(control<QLineEdit>("EditProxyPassword")->text(), QString());
    QCOMPARE(control<QLineEdit>("EditDIR")->text(), before.DestDIR);
}

void TestOptionForm::browsingFillsFolderAndOkAddsSeparator_data() {
    QTest::addColumn<QString>("picked");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("applied");

    // A picked folder gets the native separator appended at OK; the root already ends in one and
    // is kept as it is; a cancelled pick leaves the default folder.
    const QString sep = platform::folderSeparator();
    const QString folder = QDir::toNativeSeparators(u"/data/books"_s);
    const QString root = QDir::toNativeSeparators(QDir::rootPath());
    QTest::newRow("folder") << u"/data/books"_s << folder << folder + sep;
    QTest::newRow("root") << QDir::rootPath() << root << root;
    QTest::newRow("cancelled") << QString() << platform::defaultDestinationFolder()
                               << platform::defaultDestinationFolder();
}

void TestOptionForm::browsingFillsFolderAndOkAddsSeparator() {
    QFETCH(QString, picked);
    QFETCH(QString, shown);
    QFETCH(QString, applied);
    QString title;
    QString start;
    // This browser records the caption and the folder it opens at, then returns the row's pick.
    form_->setFolderBrowser([&](QWidget*, const QString& caption, const QString& at) {
        title = caption;
        start = at;
        return picked;
    });
    form_->show();
    // The browser opens at the destination, or at its nearest folder that exists.
    QLineEdit* edit = control<QLineEdit>("EditDIR");
    const QString typed = edit->text();
    // Two levels below dest do not exist, so the browser must open at dest, the nearest folder
    // that does; cleanPath removes the native separators and any trailing one before the
    // comparison.
    const QString destination = QDir(dir_->path()).filePath(QStringLiteral("dest"));
    QVERIFY(QDir().mkpath(destination));
    edit->setText(QDir::toNativeSeparators(destination + QStringLiteral("/not/yet/")));
    click("BitBtn3");
    QCOMPARE(QDir::cleanPath(start), destination);
    // The text typed by the form is put back, so the second browse starts from the form's own
    // value.
    edit->setText(typed);

    click("BitBtn3");
    QCOMPARE(title, Rc::ui(Rc::OptionStrSelectDIR()));
    QCOMPARE(control<QLineEdit>("EditDIR")->text(), shown);
    // Browsing only fills the edit: DestDIR changes at OK, not before.
    QCOMPARE(form_->DestDIR(), platform::defaultDestinationFolder());

    click("BitBtn1");
    QCOMPARE(form_->DestDIR(), applied);
}

void TestOptionForm::destroyingSavesAndPasswordNoteFollowsStore() {
    form_->show();
    // While the credential store answers, the note is hidden and the password is masked.
    QVERIFY(control<QLabel>("LabelPasswordNote")->isHidden());
    QCOMPARE(control<QLineEdit>("EditProxyPassword")->echoMode(), QLineEdit::Password);
    control<QSpinBox>("UDThreadNum")->setValue(4);
    control<QSpinBox>("UDReconnectNum")->setValue(7);
    control<QLineEdit>("EditProxyPort")->setText(u"3128"_s);
    control<QLineEdit>("EditProxyPassword")->setText(u"pw-in-keyring"_s);
    click("BitBtn1");
    // The file is read only after the form is gone, so it holds everything saved by then.
    form_.reset();

    QSettings file(dir_->filePath(u"qvtdownload.ini"_s), QSettings::IniFormat);
    file.beginGroup(u"proxy"_s);
    QCOMPARE(file.value(u"HttpNum"_s).toString(), u"4"_s);
    // Retries are written per connection: 7, not the total 7 × 4 = 28.
    QCOMPARE(file.value(u"ReconnectNum"_s).toString(), u"7"_s);
    QCOMPARE(file.value(u"ProxyPort"_s).toString(), u"3128"_s);
    // The password never enters the proxy group of the file; it lives in the credential store
    // under proxy/ProxyPassword.
    QVERIFY(!file.contains(u"ProxyPassword"_s));
    QCOMPARE(credentials_->read(u"proxy/ProxyPassword"_s), std::optional(u"pw-in-keyring"_s));

    // A MemoryCredentialStore built with false does not answer: no password loads and the note is
    // shown.
    MemoryCredentialStore noStore(false);
    SettingsStore store(noStore);
    TOptionForm form(store);
    form.show();
    QCOMPARE(form.ProxyPassword(), QString());
    QVERIFY(!form.findChild<QLabel*>(u"LabelPasswordNote"_s)->isHidden());
}

// The limits' page: OK hands them to the limits in force, so a download under way follows, and
// only limits the user changed reach the file.
void TestOptionForm::limitsPageAppliesAtOnceAndStoresOnlyChanges() {
    // Form and store go first, so the store built below reads the file as written here.
    form_.reset();
    store_.reset();
    {
        QSettings file(dir_->filePath(u"qvtdownload.ini"_s), QSettings::IniFormat);
        file.setValue(u"limits/RateLimit"_s, u"fast"_s);
        file.setValue(u"limits/Schedule"_s, u"sat-sun 0-24 stop"_s);
    }
    store_ = std::make_unique<SettingsStore>(*credentials_);
    form_ = std::make_unique<TOptionForm>(*store_);
    // The pointer to the limits in force is kept across both openings of the dialog; whoever holds
    // it sees what OK hands over.
    const std::shared_ptr<TransferLimits> live = form_->settings().LiveLimits;
    QVERIFY(live);

    // OK on another page leaves the refused rate where it is.
    form_->show();
    // The refused rate shows as 0, no limit.
    QCOMPARE(control<QSpinBox>("SpinRate")->value(), 0);
    QVERIFY(control<QLabel>("LabelSchedule")->text().contains(u"48"_s));
    click("BitBtn1");
    form_->show();
    control<QSpinBox>("SpinRate")->setValue(200);
    control<QDoubleSpinBox>("SpinRequests")->setValue(2.5);
    // Cancel after editing the limits leaves the limits in force as they were.
    click("BitBtn2");
    QCOMPARE(live->settings().RateLimit, 0);

    form_->show();
    QCOMPARE(control<QSpinBox>("SpinRate")->value(), 0);
    control<QSpinBox>("SpinRate")->setValue(200);
    control<QDoubleSpinBox>("SpinRequests")->setValue(2.5);
    click("BitBtn1");
    // The rate spin box counts in units of 1024: 200 becomes 200 × 1024 = 204800 in the limits in
    // force.
    QCOMPARE(live->settings().RateLimit, 200 * 1024);
    QCOMPARE(live->settings().RequestsPerSecond, 2.5);
    QCOMPARE(live->settings().Schedule.text(), u"sat-sun 0-24 stop"_s);
    // The form's own copy of the limits and the one in force are equal after OK.
    QCOMPARE(form_->settings().Limits, live->settings());
    form_.reset();

    QSettings file(dir_->filePath(u"qvtdownload.ini"_s), QSettings::IniFormat);
    // The changed values are written, the rate as 200 again, and the schedule keeps the text it
    // held.
    QCOMPARE(file.value(u"limits/RateLimit"_s).toString(), u"200"_s);
    QCOMPARE(file.value(u"limits/RequestsPerSecond"_s).toString(), u"2.5"_s);
    QCOMPARE(file.value(u"limits/Schedule"_s).toString(), u"sat-sun 0-24 stop"_s);
}

QTEST_MAIN(TestOptionForm)
void TestOptionForm::unusableStoredValuesAreSaidAndKept() {
    // Only the form goes; the same store is handed to the next form, which loads the file anew.
    form_.reset();
    const QString ini = dir_->filePath(u"qvtdownload.ini"_s);
    {
        QSettings file(ini, QSettings::IniFormat);
        file.setValue(u"proxy/HttpNum"_s, u"12"_s);
        file.setValue(u"proxy/EnableProxy"_s, u"true"_s);
        file.setValue(u"proxy/Proxy"_s, u"proxy.example.net"_s);
        file.setValue(u"proxy/ProxyPort"_s, u"0"_s);
        // An empty folder counts as no folder set.
        file.setValue(u"proxy/DestDIR"_s, QString());
    }
    form_ = std::make_unique<TOptionForm>(*store_);

    // The port is said at once, as the window goes on the network; the rest is loaded.
    QCOMPARE(boxes_.size(), 1);
    QVERIFY2(boxes_.first().second.contains(u"ProxyPort"_s) &&
                 boxes_.first().second.contains(u"\"0\""_s),
             qPrintable(boxes_.first().second));
    // The refused port does not stop the rest: the 12 connections still load.
    QCOMPARE(form_->HttpNum(), 12u);
    // No folder set: the default one, never the root.
    QCOMPARE(form_->DestDIR(), platform::defaultDestinationFolder());
    form_->show();
    QCOMPARE(control<QLineEdit>("EditDIR")->text(), platform::defaultDestinationFolder());

    // Until the user confirms other values, the file keeps what it held.
    const auto stored = [&ini](const QString& key) {
        return QSettings(ini, QSettings::IniFormat).value(key).toString();
    };
    // The form goes without OK, so nothing the user confirmed reaches the file.
    form_.reset();
    QCOMPARE(stored(u"proxy/ProxyPort"_s), u"0"_s);
    QCOMPARE(stored(u"proxy/DestDIR"_s), QString());
    QCOMPARE(stored(u"proxy/HttpNum"_s), u"12"_s);

    // A port mended at OK is used from then on.
    form_ = std::make_unique<TOptionForm>(*store_);
    form_->show();
    control<QLineEdit>("EditProxyPort")->setText(u"3128"_s);
    click("BitBtn1");
    QVERIFY(!form_->isVisible());
    // requireUsableProxy throws when the proxy settings cannot be used; returning here shows port
    // 3128 is in force.
    requireUsableProxy(form_->settings());
    form_.reset();
    QCOMPARE(stored(u"proxy/ProxyPort"_s), u"3128"_s);
    // With values confirmed at OK, the default folder is now written where the file held an empty
    // one.
    QCOMPARE(stored(u"proxy/DestDIR"_s), platform::defaultDestinationFolder());
}

#include "tst_optionform.moc"
