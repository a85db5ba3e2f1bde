/*
 * Creates the main window first, because every dialog is parented to it. The folder prompt is
 * built over the folder-name dialog, and the download engine over the options' settings and that
 * prompt. Last, all the collaborators are handed to the main window. Teardown resets each pointer
 * explicitly, in the reverse of creation order.
 */
#include "app/ProgramWindows.h"

#include "app/InputDirPrompt.h"
#include "app/TMainForm.h"
#include "catalogue/TLocalSearchForm.h"
#include "dialogs/TAboutBox.h"
#include "dialogs/TInputDIRForm.h"
#include "download/TDirectDownloadForm.h"
#include "download/TSingleDownload.h"
#include "settings/TOptionForm.h"

ProgramWindows::ProgramWindows(SettingsStore& settingsStore, const QString& catalogueFile)
    : mainForm_(std::make_unique<TMainForm>(catalogueFile))
    , optionForm_(std::make_unique<TOptionForm>(settingsStore, mainForm_.get()))
    , aboutBox_(std::make_unique<TAboutBox>(mainForm_.get()))
    , directDownloadForm_(std::make_unique<TDirectDownloadForm>(mainForm_.get()))
    , inputDirForm_(std::make_unique<TInputDIRForm>(mainForm_.get()))
    , localSearchForm_(std::make_unique<TLocalSearchForm>(mainForm_.get()))
    , folderPrompt_(std::make_unique<InputDirPrompt>(*inputDirForm_))
    , singleDownload_(std::make_unique<TSingleDownload>(optionForm_->settings(), mainForm_.get(),
                                                        folderPrompt_.get())) {
    // Must follow the creation of every collaborator: attach builds the catalogue protocol, the
    // queue and the mirror, which keep references to them.
    mainForm_->attach({optionForm_.get(), aboutBox_.get(), directDownloadForm_.get(),
                       localSearchForm_.get(), singleDownload_.get()});
}

ProgramWindows::~ProgramWindows() {
    // The engine goes first; the dialogs, the options (which write the settings) and last the
    // main window (which writes the catalogue file) follow in reverse creation order.
    singleDownload_.reset();
    // The prompt goes after the engine that holds a pointer to it, and the dialog it wraps goes
    // after the prompt.
    folderPrompt_.reset();
    localSearchForm_.reset();
    inputDirForm_.reset();
    directDownloadForm_.reset();
    aboutBox_.reset();
    optionForm_.reset();
    mainForm_.reset();
}
