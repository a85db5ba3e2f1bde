#include "app/ProgramSetup.h"
#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "platform/GuardedApplication.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "settings/KeychainCredentialStore.h"
#include "settings/SettingsStore.h"

#include <QDir>

#include <memory>

int main(int argc, char** argv) {
    platform::GuardedApplication app(argc, argv);
    setUpProgram();
    QDir::setCurrent(platform::workFolder(QDir::currentPath()));

    KeychainCredentialStore credentials;
    SettingsStore settingsStore(credentials);
    std::unique_ptr<ProgramWindows> windows;
    // A program that refused to start (another one writes the catalogue, a file cannot be
    // read) says so to whoever started it, too.
    int status = 0;
    try {
        windows = std::make_unique<ProgramWindows>(settingsStore);
        windows->MainForm().show();
        QApplication::exec();
    } catch (const std::exception& failure) {
        platform::showFailure(failure);
        status = 1;
    }
    windows.reset();
    return status;
}
