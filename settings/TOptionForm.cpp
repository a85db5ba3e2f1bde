/*
 * Options dialog that keeps its own copy of the settings for its whole life. The constructor
 * builds the controls and loads FSettings from the SettingsStore. Each time the dialog is shown,
 * FSettings is copied into the controls. The confirm button checks the controls, copies them back
 * into FSettings and marks each value as assigned in the store, while cancel only closes. The
 * destructor saves whatever FSettings then holds. Folder browsing goes through a replaceable
 * function, and changed speed limits are also pushed into a shared TransferLimits object at once.
 */
#include "settings/TOptionForm.h"

#include "controls/DesignedSize.h"
#include "controls/FormFont.h"
#include "net/ProxySetup.h"
#include "net/TransferLimits.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "settings/LimitsPage.h"
#include "settings/SettingsStore.h"
#include "texts/Rc.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Opens a directories-only dialog at `start` and returns the first selected path, or an empty
// string when it is cancelled or returns no selection. The size hint is capped in each dimension
// at 90% of the screen's available area: a 1200×900 hint on a 1280×720 area becomes 1152×648.
QString defaultFolderBrowser(QWidget* parent, const QString& title, const QString& start) {
    QFileDialog browser(parent, title, start);
    browser.setFileMode(QFileDialog::Directory);
    browser.setOption(QFileDialog::ShowDirsOnly);
    // Qt's own browser is larger than a screen at scale factor 2; a native one sizes itself.
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        browser.resize(browser.sizeHint().boundedTo(screen->availableGeometry().size() * 0.9));
    if (browser.exec() != QDialog::Accepted || browser.selectedFiles().isEmpty())
        return {};
    return browser.selectedFiles().first();
}

// An up-down control beside an edit the user cannot type into.
QSpinBox* upDown(QWidget* parent, const QString& name, const QString& editName, int minimum,
                 int maximum) {
    // With the inner edit read-only, the value changes only through the arrows. With wrapping off,
    // the value stops at the minimum or maximum instead of jumping to the other end.
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(minimum, maximum);
    spin->setWrapping(false);
    // This is the spin box's internal line edit; if none is found, the spin box is returned with
    // its edit unnamed and still writable.
    if (auto* edit = spin->findChild<QLineEdit*>()) {
        edit->setObjectName(editName);
        edit->setReadOnly(true);
    }
    return spin;
}

QLineEdit* edit(QWidget* parent, const QString& name) {
    auto* line = new QLineEdit(parent);
    line->setObjectName(name);
    return line;
}

QLabel* label(QWidget* parent, const QString& name, const QString& text) {
    auto* caption = new QLabel(text, parent);
    caption->setObjectName(name);
    return caption;
}

} // namespace

// Loading runs after the controls exist and before the proxy check, which reads FSettings. A
// refused proxy is shown in a box, and construction still completes.
TOptionForm::TOptionForm(SettingsStore& store, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
    , FStore(store)
    , FBrowseFolder(defaultFolderBrowser) {
    setObjectName(QStringLiteral("OptionForm"));
    buildControls();
    // FormCreate: a damaged stored number is reported and the dialog is still created.
    FStore.loadOrReport(FSettings);
    // No folder set: the default, shown in the dialog and stored once the user confirms it.
    if (FSettings.DestDIR.isEmpty())
        FSettings.DestDIR = platform::defaultDestinationFolder();
    // The window uses the proxy from its first request on.
    try {
        requireUsableProxy(FSettings);
    } catch (const std::exception& refused) {
        platform::showFailure(refused);
    }
}

// Runs whether the dialog was confirmed or cancelled. A failed save is shown rather than thrown,
// so no exception leaves the destructor.
TOptionForm::~TOptionForm() {
    // FormDestroy
    try {
        FStore.save(FSettings);
    } catch (const std::exception& failure) {
        platform::showFailure(failure);
    }
}

// An empty function restores the default browser, so FBrowseFolder is never empty when
// BitBtn3Click calls it.
void TOptionForm::setFolderBrowser(FolderBrowser browser) {
    FBrowseFolder = browser ? std::move(browser) : FolderBrowser(defaultFolderBrowser);
}

// Widgets carry the object names of the form's controls so they can be found by name. The tab
// pages are created without a parent, and addTab reparents them to PageControl1.
void TOptionForm::buildControls() {
    setWindowTitle(QStringLiteral("选项设置"));
    setFont(formFont());

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));

    auto* TabSheet1 = new QWidget;
    TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
    auto* GroupBox1 = new QGroupBox(QStringLiteral("任务属性"), TabSheet1);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    EditDIR = edit(GroupBox1, QStringLiteral("EditDIR"));
    // Read-only: the folder changes only through the browse button or from the loaded settings.
    EditDIR->setReadOnly(true);
    BitBtn3 = new QPushButton(QStringLiteral("浏览"), GroupBox1);
    BitBtn3->setObjectName(QStringLiteral("BitBtn3"));
    BitBtn3->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    // Off, so focusing this button does not make it the default and Enter still reaches the
    // confirm button.
    BitBtn3->setAutoDefault(false);
    UDThreadNum =
        upDown(GroupBox1, QStringLiteral("UDThreadNum"), QStringLiteral("EditThreadNum"), 1, 40);
    UDReconnectNum = upDown(GroupBox1, QStringLiteral("UDReconnectNum"),
                            QStringLiteral("EditReconnectNum"), 0, 100);
    CheckStart = new QCheckBox(QStringLiteral("立即开始"), GroupBox1);
    CheckStart->setObjectName(QStringLiteral("CheckStart"));
    // Hidden, but still filled in FormShow and stored on confirm, so StartAtOnce keeps the value
    // it was loaded with.
    CheckStart->setVisible(false);

    auto* taskGrid = new QGridLayout(GroupBox1);
    taskGrid->addWidget(label(GroupBox1, QStringLiteral("Label1"), QStringLiteral("保存文件夹")), 0,
                        0);
    taskGrid->addWidget(EditDIR, 0, 1, 1, 2);
    taskGrid->addWidget(BitBtn3, 0, 3);
    taskGrid->addWidget(label(GroupBox1, QStringLiteral("Label2"), QStringLiteral("最大线程数")), 1,
                        0);
    taskGrid->addWidget(UDThreadNum, 1, 1);
    taskGrid->addWidget(label(GroupBox1, QStringLiteral("Label7"), QStringLiteral("重试次数")), 2,
                        0);
    taskGrid->addWidget(UDReconnectNum, 2, 1);
    // Only column 2 takes spare width, so the spin boxes in column 1 keep their width while the
    // folder edit, spanning columns 1–2, grows.
    taskGrid->setColumnStretch(2, 1);
    (new QVBoxLayout(TabSheet1))->addWidget(GroupBox1);

    auto* TabSheet2 = new QWidget;
    TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
    auto* GroupBox2 = new QGroupBox(QStringLiteral("代理服务器"), TabSheet2);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    CheckProxy = new QCheckBox(QStringLiteral("使用代理服务器"), GroupBox2);
    CheckProxy->setObjectName(QStringLiteral("CheckProxy"));
    EditProxy = edit(GroupBox2, QStringLiteral("EditProxy"));
    EditProxyPort = edit(GroupBox2, QStringLiteral("EditProxyPort"));
    EditProxyUsername = edit(GroupBox2, QStringLiteral("EditProxyUsername"));
    EditProxyPassword = edit(GroupBox2, QStringLiteral("EditProxyPassword"));
    EditProxyPassword->setEchoMode(QLineEdit::Password);
    // Shown only when the store cannot keep the password (set in FormShow).
    LabelPasswordNote = label(GroupBox2, QStringLiteral("LabelPasswordNote"),
                              QStringLiteral("未找到系统密码库：口令只在本次运行期间保留。"));
    LabelPasswordNote->setStyleSheet(QStringLiteral("color: gray;"));

    auto* proxyGrid = new QGridLayout(GroupBox2);
    proxyGrid->setVerticalSpacing(2);
    proxyGrid->addWidget(CheckProxy, 0, 0, 1, 4);
    proxyGrid->addWidget(label(GroupBox2, QStringLiteral("Label3"), QStringLiteral("IP地址:")), 1,
                         0);
    proxyGrid->addWidget(EditProxy, 1, 1);
    proxyGrid->addWidget(label(GroupBox2, QStringLiteral("Label4"), QStringLiteral("端口:")), 1, 2);
    proxyGrid->addWidget(EditProxyPort, 1, 3);
    proxyGrid->addWidget(label(GroupBox2, QStringLiteral("Label5"), QStringLiteral("用户名:")), 2,
                         0);
    proxyGrid->addWidget(EditProxyUsername, 2, 1);
    proxyGrid->addWidget(label(GroupBox2, QStringLiteral("Label6"), QStringLiteral("口令:")), 2, 2);
    proxyGrid->addWidget(EditProxyPassword, 2, 3);
    proxyGrid->addWidget(LabelPasswordNote, 3, 0, 1, 4);
    (new QVBoxLayout(TabSheet2))->addWidget(GroupBox2);

    PageControl1->addTab(TabSheet1, QStringLiteral("默认选项"));
    PageControl1->addTab(TabSheet2, QStringLiteral("代理服务器"));
    TabSheetLimits = new LimitsPage;
    PageControl1->addTab(TabSheetLimits, QStringLiteral("速度限制"));

    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                              QStringLiteral("确认"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                              QStringLiteral("取消"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    // Enter anywhere in the dialog presses confirm.
    BitBtn1->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(6, 6, 6, 6);
    form->addWidget(PageControl1);
    form->addLayout(buttons);
    new DesignedSize(*this, QSize(437, 220), DesignedSize::Fixed);

    connect(BitBtn1, &QPushButton::clicked, this, &TOptionForm::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TOptionForm::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TOptionForm::BitBtn3Click);
}

// FormShow runs before the base handler on every showing. Reopening the dialog therefore drops
// unconfirmed edits and shows FSettings again.
void TOptionForm::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
}

void TOptionForm::FormShow() {
    // HttpNum is cut to its low 16 bits, and the spin box then clamps the result to 1–40. For
    // example, 70000 becomes 4464 and shows as 40, and 0 shows as 1.
    UDThreadNum->setValue(int(quint16(FSettings.HttpNum)));
    // ReconnectNum counts retries for all threads together, and the box shows the per-thread share
    // by integer division: HttpNum 4 with ReconnectNum 10 shows 2. HttpNum 0 shows 0 instead of
    // dividing by zero.
    UDReconnectNum->setValue(
        int(FSettings.HttpNum == 0 ? 0 : FSettings.ReconnectNum / FSettings.HttpNum));
    CheckProxy->setChecked(FSettings.EnableProxy);
    EditProxy->setText(FSettings.Proxy);
    EditProxyPort->setText(QString::number(FSettings.ProxyPort));
    EditProxyUsername->setText(FSettings.ProxyUsername);
    EditProxyPassword->setText(FSettings.ProxyPassword);
    EditDIR->setText(FSettings.DestDIR);
    CheckStart->setChecked(FSettings.StartAtOnce);
    LabelPasswordNote->setVisible(!FStore.passwordPersistent());
    TabSheetLimits->showLimits(FSettings.Limits);
}

// Copies the controls into FSettings in order and marks each value as assigned. If the port is not
// a number or isProxyPort rejects it, an error box appears and the dialog stays open for
// correction; the thread count and the proxy switch and address have already been copied by then.
void TOptionForm::BitBtn1Click() {
    using Value = SettingsStore::Value;
    FSettings.HttpNum = quint32(UDThreadNum->value());
    FStore.markAssigned(Value::HttpNum);
    FSettings.EnableProxy = CheckProxy->isChecked();
    FStore.markAssigned(Value::EnableProxy);
    FSettings.Proxy = EditProxy->text();
    FStore.markAssigned(Value::Proxy);

    bool isNumber = false;
    const QString portText = EditProxyPort->text().trimmed();
    // Parsed in base 10 after trimming: " 8080 " gives 8080, while an empty field or "80a" is not
    // a number.
    const quint32 port = portText.toUInt(&isNumber, 10);
    if (!isNumber) {
        platform::showMessage(platform::MessageKind::Error, Rc::ui(Rc::OptionErrorInput()));
        return;
    }
    if (!SettingsStore::isProxyPort(port)) {
        platform::showMessage(platform::MessageKind::Error,
                              Rc::ui(Rc::OptionErrorInput()) + QLatin1Char('\n') +
                                  Rc::ui(Rc::OptionErrorPort()) + portText);
        return;
    }
    FSettings.ProxyPort = port;
    FSettings.Refused.remove(settingkey::ProxyPort);
    FStore.markAssigned(Value::ProxyPort);

    FSettings.ProxyUsername = EditProxyUsername->text();
    FStore.markAssigned(Value::ProxyUsername);
    FSettings.ProxyPassword = EditProxyPassword->text();
    FStore.markAssigned(Value::ProxyPassword);

    // A blank field becomes the default destination folder. Either way a separator is appended
    // when missing, so "D:\books" is stored with a trailing separator.
    QString folder = EditDIR->text();
    // Never the root of the file system for want of a folder.
    if (folder.trimmed().isEmpty())
        folder = platform::defaultDestinationFolder();
    if (!folder.endsWith(platform::folderSeparator()))
        folder += platform::folderSeparator();
    FSettings.DestDIR = folder;
    FSettings.Refused.remove(settingkey::DestDIR);
    FStore.markAssigned(Value::DestDIR);

    FSettings.StartAtOnce = CheckStart->isChecked();
    FStore.markAssigned(Value::StartAtOnce);
    // Multiplies by the HttpNum just confirmed: 3 retries with 4 threads stores 12, which FormShow
    // shows again as 3.
    FSettings.ReconnectNum = quint32(UDReconnectNum->value()) * FSettings.HttpNum;
    FStore.markAssigned(Value::ReconnectNum);

    // Stored only once the user changed them, so a refused stored value stays until then.
    const LimitSettings limits = TabSheetLimits->limits();
    if (limits != FSettings.Limits) {
        FSettings.Limits = limits;
        for (const QString& key : {settingkey::RateLimit, settingkey::AlternativeRateLimit,
                                   settingkey::RequestsPerSecond, settingkey::Schedule})
            FSettings.Refused.remove(key);
        FStore.markLimitsAssigned();
        // LiveLimits is created the first time the limits change and is reused after that.
        if (!FSettings.LiveLimits)
            FSettings.LiveLimits = std::make_shared<TransferLimits>();
        // A download under way follows at once.
        FSettings.LiveLimits->apply(limits);
    }
    // Accepting does not save; saving happens only in the destructor.
    accept();
}

void TOptionForm::BitBtn2Click() {
    // FSettings is untouched, since only BitBtn1Click writes to it.
    reject();
}

void TOptionForm::BitBtn3Click() {
    // At the destination as typed, or its nearest folder that exists, else the desktop.
    QString start = QDir::fromNativeSeparators(EditDIR->text().trimmed());
    // Walks up one parent at a time until an existing folder is found. For example,
    // "/home/u/gone/deeper" tries "/home/u/gone" and then "/home/u". A path that is its own
    // parent, such as "/", ends the walk with an empty start. A bare relative name has "." as its
    // parent, which is the current folder.
    while (!start.isEmpty() && !QFileInfo(start).isDir()) {
        const QString parent = QFileInfo(QDir::cleanPath(start)).path();
        start = parent == QDir::cleanPath(start) ? QString() : parent;
    }
    if (start.isEmpty())
        start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The browser gets the start path with forward slashes. A chosen folder is written back with
    // native separators, and an empty result (cancel) leaves the edit unchanged.
    const QString folder = FBrowseFolder(this, Rc::ui(Rc::OptionStrSelectDIR()), start);
    if (!folder.isEmpty())
        EditDIR->setText(QDir::toNativeSeparators(folder));
}
