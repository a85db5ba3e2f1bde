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
#include <QTreeWidget>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::setMessageHandler(
        [](platform::MessageKind, const QString& text, platform::MessageButtons buttons) {
            std::fprintf(stderr, "box: %s\n", qPrintable(text));
            return buttons == platform::MessageButtons::YesNo ? platform::MessageAnswer::Yes
                                                              : platform::MessageAnswer::Ok;
        });
    MemoryCredentialStore credentials;
    SettingsStore store(credentials);
    ProgramWindows windows(store);
    TMainForm& form = windows.MainForm();
    form.show();

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &form, [&] {
        QTreeWidget* list = form.ListViewDownload;
        if (!form.Timer->isActive() || list->topLevelItemCount() == 0)
            return;
        poll.stop();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            list->setCurrentItem(list->topLevelItem(i));
            form.MySetNotDL->trigger();
        }
        std::printf("changed\n");
        std::fflush(stdout);
    });
    poll.start(20);
    return app.exec();
}
