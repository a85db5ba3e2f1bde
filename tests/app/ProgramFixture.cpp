/*
 * Test harness that runs the whole program inside a temporary folder. The constructor makes that
 * folder current, points configuration and cache at subfolders, writes starting settings in the
 * proxy group, and starts a local HTTP server that serves the server subfolder under /books/.
 * start builds the credential store, the settings store and the windows in that order, then waits
 * for start-up. stop and the destructor free them in reverse, since each takes a reference to the
 * one before it. The app_test functions read the main window's lists and tree and feed it download
 * events.
 */
#include "tests/app/ProgramFixture.h"

#include "app/DownloadListModel.h"
#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "download/DownloadEvents.h"
#include "download/DownloadQueue.h"
#include "download/QueueProgress.h"
#include "platform/CodePage.h"
#include "platform/Error.h"
#include "settings/CredentialStore.h"
#include "settings/SettingsStore.h"
#include "tests/support/ServedBooks.h"
#include "tests/support/TestFiles.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

// For example, one category {"7","Novels","1"} gives the lines head0, head1, 7, Novels, -, 1, -,
// end, each ended by CRLF. An empty list gives just the three fixed lines.
QByteArray categoryAnswer(const QList<ServedCategory>& categories) {
    QByteArray body = "head0\r\nhead1\r\n";
    for (const ServedCategory& c : categories)
        body += c.catId + "\r\n" + c.name + "\r\n-\r\n" + c.kind + "\r\n-\r\n";
    return body + "end\r\n";
}

// Each book adds seven lines: id, "-", title, author, pages, address, "-".
QByteArray bookAnswer(const QList<ServedBook>& books) {
    QByteArray body = "head0\r\nhead1\r\n";
    for (const ServedBook& b : books)
        body += b.bookId + "\r\n-\r\n" + b.title + "\r\n" + b.author + "\r\n" + b.pages + "\r\n" +
                b.address + "\r\n-\r\n";
    return body + "end\r\n";
}

ProgramFixture::ProgramFixture()
    : previousFolder_(QDir::currentPath()) {
    // Relative names the program opens now resolve inside the temporary folder. The destructor
    // restores the previous current folder.
    QDir::setCurrent(dir_.path());
    qputenv("QVT_CODEPAGE", "936");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(path(QStringLiteral("cache"))));
    // INI files at user scope, including the one written below, are placed under the config
    // subfolder.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path(QStringLiteral("config")));
    QDir().mkpath(destDir());
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                           QStringLiteral("qvtdownload"));
        settings.beginGroup(QStringLiteral("proxy"));
        settings.setValue(QStringLiteral("DestDIR"), destDir());
        settings.setValue(QStringLiteral("HttpNum"), QStringLiteral("2"));
        settings.setValue(QStringLiteral("ReconnectNum"), QStringLiteral("1"));
    }
    server.listen();
    server.serveFolder(path(QStringLiteral("server")), "/books/");
}

ProgramFixture::~ProgramFixture() {
    // Windows first, then the settings store, then credentials, because each holds a reference to
    // the next.
    windows_.reset();
    settingsStore_.reset();
    credentials_.reset();
    QDir::setCurrent(previousFolder_);
}

QString ProgramFixture::path(const QString& name) const {
    return dir_.filePath(name);
}

QString ProgramFixture::destDir() const {
    return QDir::toNativeSeparators(path(QStringLiteral("books"))) + QDir::separator();
}

QString ProgramFixture::servletUrl() const {
    return server.baseUrl() + QStringLiteral("/servlet/");
}

bool ProgramFixture::writeHostFile() {
    return writeHostFile(servletUrl());
}

bool ProgramFixture::writeHostFile(const QString& url) {
    // The URL is written in Latin-1 as the first line, followed by a second line.
    return writeFile(path(QStringLiteral("qvthost.dat")), url.toLatin1() + "\r\nsecond line\r\n");
}

void ProgramFixture::seed(const QList<SeedRecord>& records) {
    seedFile(path(QStringLiteral("qvtinfo.cds")), records);
}

void ProgramFixture::serve(const QByteArray& query, const QByteArray& answer) {
    server.setResponse("/servlet/" + query, TestResponse::ok(answer));
}

QString ProgramFixture::completingBook(const QString& folder, int pages) {
    return serveCompletingBook(server, path(QStringLiteral("server")), folder, pages);
}

QString ProgramFixture::stallingBook(const QString& folder, int pages) {
    return serveStallingBook(server, folder, pages);
}

void ProgramFixture::start() {
    credentials_ = std::make_unique<MemoryCredentialStore>();
    settingsStore_ = std::make_unique<SettingsStore>(*credentials_);
    windows_ = std::make_unique<ProgramWindows>(*settingsStore_);
    // Boxes shown earlier are counted first, so the wait ends only on a box that appears during
    // start-up.
    const qsizetype boxesBefore = boxes.messages.size();
    windows_->MainForm().show();
    // The start-up steps run from the event loop; they end with the status timer on, or with
    // an error box. The list's folders are looked for after that, in a moment.
    if (!QTest::qWaitFor(
            [&] {
                // Waits up to 10 s. A timeout only warns, so the test goes on and its own checks
                // report the outcome.
                return (form().Timer->isActive() &&
                        !queueprogress::totalsOf(form().queue()).counting) ||
                       boxes.messages.size() > boxesBefore;
            },
            10000))
        qWarning("the main window did not finish starting");
}

// Only qvt::Error is caught here; any other exception propagates. A normal start returns an empty
// string.
QString ProgramFixture::startRefused() {
    try {
        start();
    } catch (const qvt::Error& failure) {
        return failure.message();
    }
    return {};
}

// Does nothing before start. close() runs the window's close handling before destruction, and is
// skipped when the window is hidden.
void ProgramFixture::stop() {
    if (!windows_)
        return;
    if (form().isVisible())
        form().close();
    windows_.reset();
    settingsStore_.reset();
    credentials_.reset();
}

TMainForm& ProgramFixture::form() const {
    return windows_->MainForm();
}

void ProgramFixture::answerNextDialog(std::function<bool(QDialog&)> fill) {
    // Owned by the window, so a dialog that never came up leaves nothing behind.
    auto* poll = new QTimer(&form());
    poll->setInterval(5);
    // Checks the active modal widget every 5 ms. Timers also fire in the nested event loop a modal
    // dialog runs, so the dialog is found while it is open. The first QDialog found stops and
    // deletes the timer, so each call answers one dialog. fill may close the dialog itself, so
    // reject runs only if the dialog is still visible.
    QObject::connect(poll, &QTimer::timeout, poll, [this, poll, fill] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        ++dialogsShown;
        if (fill(*dialog))
            dialog->accept();
        else if (dialog->isVisible())
            dialog->reject();
    });
    poll->start();
}

namespace app_test {

// Counts the top-level rows of the download list's model.
int rowCount(const TMainForm& form) {
    return form.ListViewDownload->model()->rowCount();
}

QVariant cell(const TMainForm& form, int row, int column, int role) {
    const QAbstractItemModel& model = *form.ListViewDownload->model();
    return model.data(model.index(row, column), role);
}

QString text(const TMainForm& form, int row, int column) {
    return cell(form, row, column).toString();
}

QStringList column(const TMainForm& form, int column) {
    QStringList texts;
    for (int row = 0; row < rowCount(form); ++row)
        texts << text(form, row, column);
    return texts;
}

QString stateOf(const TMainForm& form, int row) {
    return text(form, row, DownloadListModel::ColState);
}

int currentRow(const TMainForm& form) {
    return form.queue().currentRow();
}

QStringList bookTitles(const TMainForm& form) {
    QStringList titles;
    for (int i = 0; i < form.ListViewBook->model()->rowCount(); ++i)
        titles << form.ListViewBook->model()->index(i, 0).data().toString();
    return titles;
}

QString infoText(const TMainForm& form) {
    return platform::toUnicode(form.infoText());
}

QString statusText(const TMainForm& form) {
    return platform::toUnicode(form.statusText());
}

void postState(TMainForm& form, quintptr state) {
    // Posting the event and then sending only that event type delivers it before returning, so the
    // test sees the window's reaction at once.
    QCoreApplication::postEvent(&form, new TDownloadEvent(WM_DLSTATE, state));
    QCoreApplication::sendPostedEvents(&form, WM_DLSTATE);
}

void postProgress(TMainForm& form, quintptr pages) {
    QCoreApplication::postEvent(&form, new TDownloadEvent(WM_DLPROGRESS, pages));
    QCoreApplication::sendPostedEvents(&form, WM_DLPROGRESS);
}

bool chainPending(const TMainForm& form) {
    return form.queue().chainPending();
}

// A negative row only clears the selection. Otherwise the row becomes current and is selected as a
// whole row.
void selectEntry(TMainForm& form, int row) {
    form.ListViewDownload->clearSelection();
    if (row >= 0) {
        const QModelIndex index = form.ListViewDownload->model()->index(row, 0);
        form.ListViewDownload->setCurrentIndex(index);
        form.ListViewDownload->selectionModel()->select(index, QItemSelectionModel::Select |
                                                                   QItemSelectionModel::Rows);
    }
}

QTreeWidgetItem* node(TMainForm& form, const QString& text) {
    const QList<QTreeWidgetItem*> found =
        form.TreeView->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    // Returns nullptr when no item shows exactly this text at any depth.
    return found.isEmpty() ? nullptr : found.first();
}

QStringList childTexts(const QTreeWidgetItem* item) {
    QStringList texts;
    for (int i = 0; i < item->childCount(); ++i)
        texts << item->child(i)->text(0);
    return texts;
}

void openNode(TMainForm& form, const QString& text) {
    // When no node matches, the current item is set to null before the double-click handler runs.
    form.TreeView->setCurrentItem(node(form, text));
    form.TreeViewDblClick();
}

} // namespace app_test
