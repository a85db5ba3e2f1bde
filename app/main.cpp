#include "app/InputDirPrompt.h"
#include "app/TMainForm.h"
#include "catalogue/TLocalSearchForm.h"
#include "dialogs/TAboutBox.h"
#include "dialogs/TInputDIRForm.h"
#include "download/TDirectDownloadForm.h"
#include "download/TSingleDownload.h"
#include "platform/GuardedApplication.h"
#include "platform/MessageBox.h"
#include "platform/WidgetMessageBoxes.h"
#include "settings/KeychainCredentialStore.h"
#include "settings/SettingsStore.h"
#include "settings/TOptionForm.h"

#include <memory>

int main(int argc, char** argv) {
    platform::GuardedApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("QVT Book Downloader"));
    QCoreApplication::setApplicationName(QStringLiteral("qvtdownload"));
    platform::setMessageHandler(platform::showWidgetMessageBox);

    KeychainCredentialStore credentials;
    SettingsStore settingsStore(credentials);

    // Created in this order and destroyed in the reverse one: the settings are written before
    // the main window writes the catalogue file.
    std::unique_ptr<TMainForm> mainForm;
    std::unique_ptr<TOptionForm> optionForm;
    std::unique_ptr<TAboutBox> aboutBox;
    std::unique_ptr<TDirectDownloadForm> directDownloadForm;
    std::unique_ptr<TInputDIRForm> inputDirForm;
    std::unique_ptr<TLocalSearchForm> localSearchForm;
    std::unique_ptr<InputDirPrompt> folderPrompt;
    std::unique_ptr<TSingleDownload> singleDownload;
    try {
        mainForm = std::make_unique<TMainForm>();
        optionForm = std::make_unique<TOptionForm>(settingsStore, mainForm.get());
        aboutBox = std::make_unique<TAboutBox>(mainForm.get());
        directDownloadForm = std::make_unique<TDirectDownloadForm>(mainForm.get());
        inputDirForm = std::make_unique<TInputDIRForm>(mainForm.get());
        localSearchForm = std::make_unique<TLocalSearchForm>(mainForm.get());
        folderPrompt = std::make_unique<InputDirPrompt>(*inputDirForm);
        singleDownload = std::make_unique<TSingleDownload>(optionForm->settings(), mainForm.get(),
                                                           folderPrompt.get());
        mainForm->attach({optionForm.get(), aboutBox.get(), directDownloadForm.get(),
                          localSearchForm.get(), singleDownload.get()});
        mainForm->show();
        QApplication::exec();
    } catch (const std::exception& failure) {
        platform::showFailure(failure);
    }
    singleDownload.reset();
    return 0;
}
