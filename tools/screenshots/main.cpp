// Renders the main window, its menus and every dialog into PNG files without a display, so the
// program can be looked at anywhere. Run it in a folder whose qvthost.dat names a catalogue
// servlet (scripts/screenshot starts the demo library for it).
//
//   qvt-screenshots [OUTPUT-FOLDER] [--font-scale FACTOR] [--start-only]
//
// --start-only renders only the window as the start leaves it, and the dialog that asks for the
// server's address when qvthost.dat names none: for a start without a server or address file.
//
// --font-scale enlarges the forms' text as a larger system font would, leaving the fonts a form
// fixes for itself (the About box's title and addresses) as they are.

#include "app/DownloadListModel.h"
#include "app/ProgramSetup.h"
#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "catalogue/TLocalSearchForm.h"
#include "controls/FormFont.h"
#include "dialogs/TAboutBox.h"
#include "dialogs/TInputDIRForm.h"
#include "download/BookFolderLock.h"
#include "download/DownloadQueue.h"
#include "download/TDirectDownloadForm.h"
#include "net/TransferLimits.h"
#include "platform/CodePage.h"
#include "platform/GuardedApplication.h"
#include "platform/MessageBox.h"
#include "platform/TextPrompt.h"
#include "platform/WidgetMessageBoxes.h"
#include "platform/WidgetTextPrompt.h"
#include "settings/CredentialStore.h"
#include "settings/ScheduleDialog.h"
#include "settings/SettingsStore.h"
#include "settings/TOptionForm.h"
#include "texts/Rc.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

void waitUntil(const std::function<bool()>& condition, int milliseconds = 10000) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void pause(int milliseconds) {
    waitUntil([] { return false; }, milliseconds);
}

void settle() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

void save(QWidget& widget, const QDir& out, const QString& name) {
    settle();
    const QString path = out.filePath(name + QStringLiteral(".png"));
    if (!widget.grab().save(path))
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

void saveDialog(QWidget& dialog, const QDir& out, const QString& name) {
    dialog.show();
    save(dialog, out, name);
    dialog.hide();
}

// Opens the first child of `node` that shows books, descending through categories.
bool openBookCategory(TMainForm& form, QTreeWidgetItem* node, int depth) {
    form.TreeView->setCurrentItem(node);
    form.TreeViewDblClick();
    if (form.ListViewBook->model()->rowCount() > 0)
        return true;
    if (depth == 0)
        return false;
    for (int i = 0; i < node->childCount(); ++i)
        if (openBookCategory(form, node->child(i), depth - 1))
            return true;
    return false;
}

void selectEntry(TMainForm& form, int row) {
    form.ListViewDownload->clearSelection();
    if (row < 0)
        return;
    const QModelIndex index = form.ListViewDownload->model()->index(row, 0);
    form.ListViewDownload->setCurrentIndex(index);
}

// The download list while a book downloads: a book of each state, the running one part way,
// on a library that answers slowly (scripts/screenshot starts it so). Rows, top to bottom:
// completed, running, unfinished, failed, held, waiting. Returns the lock that fails the
// failed book, held until the pictures are taken.
std::unique_ptr<BookFolderLock> stageDownloads(TMainForm& form) {
    QList<QModelIndex> books;
    for (int row = 0; row < 6 && row < form.ListViewBook->model()->rowCount(); ++row)
        books << form.ListViewBook->model()->index(row, 0);
    if (books.size() < 6) {
        std::fprintf(stderr, "the first book category holds fewer than six books\n");
        return nullptr;
    }
    const auto pages = [](const QModelIndex& book) {
        return book.siblingAtColumn(2).data().toInt();
    };
    std::sort(books.begin(), books.end(),
              [&](const QModelIndex& a, const QModelIndex& b) { return pages(a) < pages(b); });
    // The smallest completes quickly, the largest runs long enough to show its speed.
    std::swap(books[1], books[5]);
    for (const QModelIndex& book : std::as_const(books)) {
        form.ListViewBook->setCurrentIndex(book);
        form.ListViewBookDblClick();
    }
    DownloadQueue& queue = form.queue();
    const auto runAlone = [&](int row) {
        selectEntry(form, row);
        form.MySigleDL->trigger();
    };

    runAlone(0);
    waitUntil([&] { return !queue.downloadRunning(); }, 30000);

    runAlone(2);
    waitUntil([&] { return queue.entry(2).downloadedPages >= 3; });
    form.MyStopDL->trigger();

    // Another program downloads into the book's folder.
    std::unique_ptr<BookFolderLock> held;
    try {
        QDir().mkpath(queue.entry(3).folder);
        held = std::make_unique<BookFolderLock>(queue.entry(3).folder);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
    }
    runAlone(3);
    waitUntil([&] { return !queue.downloadRunning(); });

    selectEntry(form, 4);
    form.MySetNotDL->trigger();

    runAlone(1);
    QDeadlineTimer started(1600);
    waitUntil([&] {
        const int percent = form.ListViewDownload->model()
                                ->index(1, DownloadListModel::ColProgress)
                                .data(DownloadListModel::PercentRole)
                                .toInt();
        return started.hasExpired() && percent >= 25;
    });
    selectEntry(form, -1);
    form.ListViewDownload->scrollToTop();
    pause(2 * DownloadListModel::RefreshMs);
    return held;
}

// Every widget showing text in the forms' font gets it `factor` times larger.
void enlargeFormText(double factor) {
    const int formPixels = formFont().pixelSize();
    for (QWidget* widget : QApplication::allWidgets()) {
        QFont font = widget->font();
        if (font.pixelSize() != formPixels)
            continue;
        font.setPixelSize(qRound(formPixels * factor));
        widget->setFont(font);
    }
}

} // namespace

int main(int argc, char** argv) {
    platform::GuardedApplication app(argc, argv);
    setUpProgram();
    // Nobody answers a box here: messages go to standard error.
    platform::setMessageHandler({});
    QStringList arguments = QCoreApplication::arguments().mid(1);
    double fontScale = 1.0;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--font-scale"));
        at >= 0 && at + 1 < arguments.size()) {
        fontScale = arguments[at + 1].toDouble();
        arguments.remove(at, 2);
    }
    const bool startOnly = arguments.removeAll(QStringLiteral("--start-only")) > 0;
    const QDir out(arguments.isEmpty() ? QStringLiteral("screenshots") : arguments.first());
    QDir().mkpath(out.path());
    if (startOnly)
        platform::setTextPromptHandler(
            [&out](const QString& title, const QString& text, const QString& proposed) {
                QTimer::singleShot(0, qApp, [&out] {
                    if (QWidget* dialog = QApplication::activeModalWidget()) {
                        save(*dialog, out, QStringLiteral("server-address"));
                        dialog->close();
                    }
                });
                return platform::showWidgetTextPrompt(title, text, proposed);
            });

    MemoryCredentialStore credentials;
    SettingsStore settingsStore(credentials);
    ProgramWindows windows(settingsStore);
    TMainForm& form = windows.MainForm();
    if (fontScale != 1.0)
        enlargeFormText(fontScale);
    form.show();
    if (startOnly) {
        waitUntil([&] { return form.Timer->isActive(); });
        form.TimerTimer();
        save(form, out, QStringLiteral("main-window-start"));
        form.close();
        return 0;
    }
    waitUntil([&] { return form.TreeView->topLevelItemCount() > 0; });

    if (QTreeWidgetItem* top = form.TreeView->topLevelItem(0)) {
        top->setExpanded(true);
        for (int i = 0; i < top->childCount(); ++i)
            if (openBookCategory(form, top->child(i), 2))
                break;
    }
    const std::unique_ptr<BookFolderLock> held = stageDownloads(form);
    form.TimerTimer();
    save(form, out, QStringLiteral("main-window"));
    // A failed book, selected, says why in the status bar.
    selectEntry(form, 3);
    save(form, out, QStringLiteral("main-window-failure-selected"));
    selectEntry(form, -1);
    form.statusBar()->clearMessage();
    // The limits, holding the download back: a rate that made a transfer wait, then an hour
    // of the schedule without downloading.
    if (const std::shared_ptr<TransferLimits> limits = windows.OptionForm().settings().LiveLimits) {
        LimitSettings held;
        held.RateLimit = 200 * 1024;
        limits->apply(held);
        limits->admitBytes(1024 * 1024);
        form.TimerTimer();
        save(*form.statusBar(), out, QStringLiteral("status-rate-limit"));
        const QDateTime now = QDateTime::currentDateTime();
        held.Schedule.set(now.date().dayOfWeek(), now.time().hour(), LimitSchedule::Mode::Stop);
        limits->apply(held);
        form.TimerTimer();
        save(*form.statusBar(), out, QStringLiteral("status-schedule"));
        limits->apply(LimitSettings());
        form.TimerTimer();
    }

    // Each menu drawn open over the window, where it drops down.
    const QList<QAction*> menus = form.menuBar()->actions();
    for (int i = 0; i < menus.size(); ++i) {
        QMenu* menu = menus[i]->menu();
        if (!menu)
            continue;
        const QPoint at = form.menuBar()->actionGeometry(menus[i]).bottomLeft();
        form.menuBar()->setActiveAction(menus[i]);
        menu->popup(form.menuBar()->mapToGlobal(at));
        settle();
        QPixmap shot = form.grab();
        QPainter painter(&shot);
        painter.drawPixmap(form.menuBar()->mapTo(&form, at), menu->grab());
        painter.end();
        menu->hide();
        const QString path = out.filePath(QStringLiteral("menu-%1.png").arg(i + 1));
        if (shot.save(path))
            std::printf("%s\n", qPrintable(path));
    }
    form.menuBar()->setActiveAction(nullptr);
    form.PopupMenu1->popup(form.mapToGlobal(QPoint(300, 80)));
    save(*form.PopupMenu1, out, QStringLiteral("popup-download-list"));
    form.PopupMenu1->hide();
    form.PopupMenu2->popup(form.mapToGlobal(QPoint(100, 80)));
    save(*form.PopupMenu2, out, QStringLiteral("popup-tree-and-books"));
    form.PopupMenu2->hide();

    saveDialog(windows.OptionForm(), out, QStringLiteral("options"));
    if (auto* pages = windows.OptionForm().findChild<QTabWidget*>(QStringLiteral("PageControl1"))) {
        pages->setCurrentIndex(1);
        saveDialog(windows.OptionForm(), out, QStringLiteral("options-proxy"));
        pages->setCurrentIndex(2);
        saveDialog(windows.OptionForm(), out, QStringLiteral("options-limits"));
        pages->setCurrentIndex(0);
    }
    if (const auto week =
            parseSchedule(u"mon-fri 9-18 alt, fri-sat 23-24 stop, sat-sun 0-7 stop")) {
        ScheduleDialog schedule(*week, &windows.OptionForm());
        saveDialog(schedule, out, QStringLiteral("schedule"));
    }
    saveDialog(windows.AboutBox(), out, QStringLiteral("about"));
    saveDialog(windows.DirectDownloadForm(), out, QStringLiteral("direct-download"));
    windows.InputDIRForm().EditDIR->setText(QStringLiteral("书名:含有/非法字符"));
    saveDialog(windows.InputDIRForm(), out, QStringLiteral("folder-name"));
    saveDialog(windows.LocalSearchForm(), out, QStringLiteral("local-search"));

    // Qt's own texts: a question box and the folder browser.
    QTimer::singleShot(0, &form, [&out] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            save(*box, out, QStringLiteral("message-box"));
            box->close();
        }
    });
    platform::showWidgetMessageBox(platform::MessageKind::Confirmation,
                                   Rc::ui(Rc::BookLeft() +
                                          platform::fromUnicode(QStringLiteral("儒家思想研究")) +
                                          Rc::BookRight() + Rc::StrUncompletedConfirmDelete()),
                                   platform::MessageButtons::OkCancel);
    // The folder browser as 浏览 of the options opens it: at the destination.
    if (auto* browse = windows.OptionForm().findChild<QPushButton*>(QStringLiteral("BitBtn3"))) {
        QTimer::singleShot(0, &form, [&out] {
            if (QWidget* browser = QApplication::activeModalWidget()) {
                save(*browser, out, QStringLiteral("folder-browser"));
                browser->close();
            }
        });
        windows.OptionForm().show();
        browse->click();
        windows.OptionForm().hide();
    }
    form.close();
    return 0;
}
