/*
 * Builds the application, sets the program up, moves into its work folder and runs it with
 * settings backed by the keychain.
 */
#include "app/ProgramRun.h"
#include "app/ProgramSetup.h"
#include "platform/GuardedApplication.h"
#include "platform/Paths.h"
#include "settings/KeychainCredentialStore.h"
#include "settings/SettingsStore.h"

#include <QDir>

int main(int argc, char** argv) {
    platform::GuardedApplication app(argc, argv);
    setUpProgram();
    // Relative names like qvtinfo.cds then resolve there.
    QDir::setCurrent(platform::workFolder(QDir::currentPath()));

    KeychainCredentialStore credentials;
    SettingsStore settingsStore(credentials);
    return runProgram(settingsStore);
}
