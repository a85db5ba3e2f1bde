// The program's windows in the current folder: sets every download-list entry to "not to be
// downloaded", prints "changed" and runs until it is killed.
#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "platform/MessageBox.h"
#include "settings/CredentialStore.h"
#include "settings/SettingsStore.h"

#include <QAction>
#include <QApplication>
#include <QTimer>
#include <QTreeView>

#include <cstdio>

// Every message box goes through this handler. Its text goes to stderr, a yes/no box is answered
// Yes and any other box Ok, so the run never waits on a person.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::setMessageHandler(
        [](platform::MessageKind, const QString& text, platform::MessageButtons buttons) {
            std::fprintf(stderr, "box: %s\n", qPrintable(text));
            return buttons == platform::MessageButtons::YesNo ? platform::MessageAnswer::Yes
                                                              : platform::MessageAnswer::Ok;
        });
    // The credentials live only in memory for this run, and the SettingsStore reads through them.
    MemoryCredentialStore credentials;
    SettingsStore store(credentials);
    ProgramWindows windows(store);
    TMainForm& form = windows.MainForm();
    form.show();

    QTimer poll;
    // The poll runs every 20 ms until the form's Timer is active and the download list has rows.
    // It stops before changing anything, so the entries are changed in one pass only.
    QObject::connect(&poll, &QTimer::timeout, &form, [&] {
        QTreeView* list = form.ListViewDownload;
        const int rows = list->model()->rowCount();
        if (!form.Timer->isActive() || rows == 0)
            return;
        poll.stop();
        // Each row is selected on its own (ClearAndSelect) before the action fires, so each
        // trigger sees exactly one selected row.
        for (int row = 0; row < rows; ++row) {
            list->selectionModel()->select(list->model()->index(row, 0),
                                           QItemSelectionModel::ClearAndSelect |
                                               QItemSelectionModel::Rows);
            form.MySetNotDL->trigger();
        }
        // The crash-safety test waits for this line before it starts counting the autosave delay.
        std::printf("changed\n");
        std::fflush(stdout);
    });
    poll.start(20);
    return app.exec();
}
