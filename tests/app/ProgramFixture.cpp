#include "tests/app/ProgramFixture.h"

#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "catalogue/CatalogueTable.h"
#include "download/DownloadEvents.h"
#include "platform/CodePage.h"
#include "settings/CredentialStore.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

QByteArray bookInfo(int textPages) {
    QByteArray info = "book_name=x\r\n";
    info += "fore_cover_number=0\r\npreface_number=0\r\nback_cover_number=0\r\n";
    info += "content_number=0\r\ntext_number=" + QByteArray::number(textPages) + "\r\n";
    for (int i = 0; i < 6; ++i)
        info += "remark_" + QByteArray::number(i) + "=x\r\n";
    return info;
}

QString pageName(int page) {
    return QStringLiteral("T%1_00.QVT").arg(page, 5, 10, QLatin1Char('0'));
}

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

} // namespace

QByteArray gb(const char* utf8) {
    return platform::fromUnicode(platform::SimplifiedChinese, QString::fromUtf8(utf8));
}

SeedRecord SeedRecord::category(qint32 id, const char* name, qint32 parentId, const char* kind,
                                const char* catId) {
    SeedRecord r;
    r.id = id;
    r.name = gb(name);
    r.parentId = parentId;
    r.parentName = parentId == 0 ? QByteArray("0") : QByteArray("parent");
    r.flag = kind;
    r.data1 = catId;
    return r;
}

SeedRecord SeedRecord::book(qint32 id, const char* title, qint32 parentId, const QString& address,
                            const QByteArray& bookFlag, const char* author) {
    SeedRecord r;
    r.id = id;
    r.name = gb(title);
    r.parentId = parentId;
    r.parentName = "parent";
    r.flag = "9";
    r.data1 = "b" + QByteArray::number(id);
    r.author = gb(author);
    r.pages = "3";
    r.address = address.toLatin1();
    r.bookFlag = bookFlag;
    return r;
}

QByteArray categoryAnswer(const QList<ServedCategory>& categories) {
    QByteArray body = "head0\r\nhead1\r\n";
    for (const ServedCategory& c : categories)
        body += c.catId + "\r\n" + c.name + "\r\n-\r\n" + c.kind + "\r\n-\r\n";
    return body + "end\r\n";
}

QByteArray bookAnswer(const QList<ServedBook>& books) {
    QByteArray body = "head0\r\nhead1\r\n";
    for (const ServedBook& b : books)
        body += b.bookId + "\r\n-\r\n" + b.title + "\r\n" + b.author + "\r\n" + b.pages + "\r\n" +
                b.address + "\r\n-\r\n";
    return body + "end\r\n";
}

ProgramFixture::ProgramFixture()
    : previousFolder_(QDir::currentPath()) {
    QDir::setCurrent(dir_.path());
    qputenv("QVT_CODEPAGE", "936");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(path(QStringLiteral("config"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(path(QStringLiteral("cache"))));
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

void ProgramFixture::writeHostFile() {
    writeFile(path(QStringLiteral("qvthost.dat")), servletUrl().toLatin1() + "\r\nsecond line\r\n");
}

void ProgramFixture::seed(const QList<SeedRecord>& records) {
    CatalogueTable table(path(QStringLiteral("qvtinfo.cds")));
    table.Open();
    for (const SeedRecord& r : records) {
        table.Append();
        table.SetField(CatalogueField::ID, r.id);
        table.SetField(CatalogueField::ItemName, r.name);
        table.SetField(CatalogueField::ParentID, r.parentId);
        table.SetField(CatalogueField::ParentName, r.parentName);
        table.SetField(CatalogueField::Flag, r.flag);
        table.SetField(CatalogueField::Data1, r.data1);
        if (!r.pages.isEmpty()) {
            table.SetField(CatalogueField::Data2, r.author);
            table.SetField(CatalogueField::Data3, r.pages);
            table.SetField(CatalogueField::Data4, r.address);
        }
        if (r.bookFlag)
            table.SetField(CatalogueField::BookFlag, *r.bookFlag);
        table.Post();
    }
    table.Close();
}

void ProgramFixture::serve(const QByteArray& query, const QByteArray& answer) {
    server.setResponse("/servlet/" + query, TestResponse::ok(answer));
}

QString ProgramFixture::completingBook(const QString& folder, int pages) {
    const QString root = path(QStringLiteral("server/") + folder);
    writeFile(root + QStringLiteral("/bookinfo.txt"), bookInfo(pages));
    for (int page = 1; page <= pages; ++page)
        writeFile(root + u'/' + pageName(page), "page " + QByteArray::number(page));
    return server.baseUrl() + QStringLiteral("/books/") + folder + QStringLiteral("/T00001_00.QVT");
}

QString ProgramFixture::stallingBook(const QString& folder, int pages) {
    const QByteArray prefix = "/stall/" + folder.toLatin1() + '/';
    server.setResponse(prefix + "bookinfo.txt", TestResponse::ok(bookInfo(pages)));
    for (int page = 1; page <= pages; ++page)
        server.setResponse(prefix + pageName(page).toLatin1(),
                           TestResponse::withFault(TestResponse::Fault::NoAnswer, "x"));
    return server.baseUrl() + QString::fromLatin1(prefix) + QStringLiteral("T00001_00.QVT");
}

void ProgramFixture::start() {
    credentials_ = std::make_unique<MemoryCredentialStore>();
    settingsStore_ = std::make_unique<SettingsStore>(*credentials_);
    windows_ = std::make_unique<ProgramWindows>(*settingsStore_);
    const qsizetype boxesBefore = boxes.messages.size();
    windows_->MainForm().show();
    // The start-up steps run from the event loop; they end with the status timer on, or with
    // an error box.
    if (!QTest::qWaitFor(
            [&] { return form().Timer->isActive() || boxes.messages.size() > boxesBefore; }, 10000))
        qWarning("the main window did not finish starting");
}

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

QTreeWidgetItem* entry(const TMainForm& form, int row) {
    return form.ListViewDownload->topLevelItem(row);
}

QStringList column(const TMainForm& form, int column) {
    QStringList texts;
    for (int i = 0; i < form.ListViewDownload->topLevelItemCount(); ++i)
        texts << form.ListViewDownload->topLevelItem(i)->text(column);
    return texts;
}

QString stateOf(const TMainForm& form, int row) {
    return entry(form, row)->text(TMainForm::ColState);
}

QStringList bookTitles(const TMainForm& form) {
    QStringList titles;
    for (int i = 0; i < form.ListViewBook->topLevelItemCount(); ++i)
        titles << form.ListViewBook->topLevelItem(i)->text(0);
    return titles;
}

QByteArray bookFlag(CatalogueTable& table, qint32 id) {
    table.setOnFilterRecord({});
    table.setFilter("ID=" + QByteArray::number(id));
    table.setFiltered(true);
    if (table.RecordCount() == 0)
        return "<none>";
    return table.AsString(CatalogueField::BookFlag);
}

QString infoText(const TMainForm& form) {
    return platform::toUnicode(form.infoText());
}

QString statusText(const TMainForm& form) {
    return platform::toUnicode(form.statusText());
}

void postState(TMainForm& form, quintptr state) {
    QCoreApplication::postEvent(&form, new TDownloadEvent(WM_DLSTATE, state));
    QCoreApplication::sendPostedEvents(&form, WM_DLSTATE);
}

void postProgress(TMainForm& form, quintptr pages) {
    QCoreApplication::postEvent(&form, new TDownloadEvent(WM_DLPROGRESS, pages));
    QCoreApplication::sendPostedEvents(&form, WM_DLPROGRESS);
}

bool chainPending(const TMainForm& form) {
    for (const QTimer* timer : form.findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) {
        if (timer->isSingleShot() && timer->interval() == 500 && timer->isActive())
            return true;
    }
    return false;
}

void selectEntry(TMainForm& form, int row) {
    form.ListViewDownload->clearSelection();
    if (row >= 0) {
        form.ListViewDownload->setCurrentItem(entry(form, row));
        entry(form, row)->setSelected(true);
    }
}

QTreeWidgetItem* node(TMainForm& form, const QString& text) {
    const QList<QTreeWidgetItem*> found =
        form.TreeView->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

void openNode(TMainForm& form, const QString& text) {
    form.TreeView->setCurrentItem(node(form, text));
    form.TreeViewDblClick();
}

} // namespace app_test
