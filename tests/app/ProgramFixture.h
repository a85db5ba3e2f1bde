#pragma once

#include "platform/MessageBox.h"
#include "tests/support/CatalogueSeed.h"
#include "tests/support/MessageRecorder.h"
#include "tests/support/TestHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QTreeWidgetItem>
#include <QVariant>

#include <functional>
#include <memory>

class MemoryCredentialStore;
class ProgramWindows;
class QDialog;
class SettingsStore;
class TMainForm;

using ShownMessage = MessageRecorder::Message;

struct ServedCategory {
    QByteArray catId;
    QByteArray name;
    QByteArray kind;
};

struct ServedBook {
    QByteArray bookId;
    QByteArray title;
    QByteArray author;
    QByteArray pages;
    QByteArray address;
};

// Catalogue answers: two leading lines, one group per item, one trailing line.
QByteArray categoryAnswer(const QList<ServedCategory>& categories);
QByteArray bookAnswer(const QList<ServedBook>& books);

// The program in a temporary current folder with its own settings, cache, catalogue server and
// scripted message boxes. Windows are built through ProgramWindows as the program does.
class ProgramFixture final {
public:
    ProgramFixture();
    ~ProgramFixture();
    ProgramFixture(const ProgramFixture&) = delete;
    ProgramFixture& operator=(const ProgramFixture&) = delete;

    QString path(const QString& name) const;
    QString destDir() const; // DestDIR, ending with a separator
    QString servletUrl() const;

    // qvthost.dat naming the local server's servlet, or `url`; false when it was not written.
    bool writeHostFile();
    bool writeHostFile(const QString& url);
    void seed(const QList<SeedRecord>& records);
    void serve(const QByteArray& query, const QByteArray& answer);

    // A book whose pages arrive: a folder of the server with bookinfo.txt and `pages` text pages.
    QString completingBook(const QString& folder, int pages = 3);
    // A book whose information arrives but whose pages never do, so its download keeps running.
    QString stallingBook(const QString& folder, int pages = 3);

    // Builds the windows, shows the main window and waits for its start-up steps.
    void start();
    // Starts where the program must refuse to: the refusal's message, empty when it started.
    QString startRefused();
    // Closes the main window with the close box and destroys every window, which writes the
    // settings and the catalogue file.
    void stop();
    bool started() const { return windows_ != nullptr; }
    TMainForm& form() const;
    ProgramWindows& windows() const { return *windows_; }

    // Closes the next modal dialog once it is up, after fill() has set its fields; fill returns
    // whether to accept.
    void answerNextDialog(std::function<bool(QDialog&)> fill);
    // Modal dialogs that came up so far (every one is answered, never left open).
    int dialogsShown = 0;

    // Boxes shown so far, and answers to the next ones.
    MessageRecorder boxes;

    TestHttpServer server;

private:
    QTemporaryDir dir_;
    QString previousFolder_;
    std::unique_ptr<MemoryCredentialStore> credentials_;
    std::unique_ptr<SettingsStore> settingsStore_;
    std::unique_ptr<ProgramWindows> windows_;
};

// Helpers over the main window.
namespace app_test {

int rowCount(const TMainForm& form); // of the download list
// A cell of the download list.
QVariant cell(const TMainForm& form, int row, int column, int role = Qt::DisplayRole);
QString text(const TMainForm& form, int row, int column); // its display text
QStringList column(const TMainForm& form, int column);    // a column of the download list
QString stateOf(const TMainForm& form, int row);
// The row of the download list being downloaded; -1 when none.
int currentRow(const TMainForm& form);
QStringList bookTitles(const TMainForm& form); // the book list's titles, top to bottom
QString infoText(const TMainForm& form);
QString statusText(const TMainForm& form);
void postState(TMainForm& form, quintptr state);
void postProgress(TMainForm& form, quintptr pages);
// Whether the 500 ms wait before the next book is under way.
bool chainPending(const TMainForm& form);
void selectEntry(TMainForm& form, int row);
// The first node of the tree showing `text`, and opening it as a double click does.
QTreeWidgetItem* node(TMainForm& form, const QString& text);
QStringList childTexts(const QTreeWidgetItem* item);
void openNode(TMainForm& form, const QString& text);

} // namespace app_test
