#include "app/ProgramSetup.h"
#include "app/ProgramWindows.h"
#include "app/TMainForm.h"
#include "platform/GuardedApplication.h"
#include "platform/MessageBox.h"
#include "settings/KeychainCredentialStore.h"
#include "settings/SettingsStore.h"

#include <memory>

int main(int argc, char** argv) {
    platform::GuardedApplication app(argc, argv);
    setUpProgram();

    KeychainCredentialStore credentials;
    SettingsStore settingsStore(credentials);
    std::unique_ptr<ProgramWindows> windows;
    try {
        windows = std::make_unique<ProgramWindows>(settingsStore);
        windows->MainForm().show();
        QApplication::exec();
    } catch (const std::exception& failure) {
        platform::showFailure(failure);
    }
    windows.reset();
    return 0;
}
