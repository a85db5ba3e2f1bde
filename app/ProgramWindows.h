#pragma once

#include <QString>

#include <memory>

class InputDirPrompt;
class SettingsStore;
class TAboutBox;
class TDirectDownloadForm;
class TInputDIRForm;
class TLocalSearchForm;
class TMainForm;
class TOptionForm;
class TSingleDownload;

// The program's long-lived windows and its one download engine, created in start-up order and
// destroyed in the reverse one, so the settings are written before the main window writes the
// catalogue file. Used by the program, the tests and the screenshot tool alike.
class ProgramWindows final {
public:
    // Throws when the main window cannot be created (the catalogue file cannot be opened).
    explicit ProgramWindows(SettingsStore& settingsStore,
                            const QString& catalogueFile = QStringLiteral("qvtinfo.cds"));
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    TMainForm& MainForm() const { return *mainForm_; }
    TOptionForm& OptionForm() const { return *optionForm_; }
    TAboutBox& AboutBox() const { return *aboutBox_; }
    TDirectDownloadForm& DirectDownloadForm() const { return *directDownloadForm_; }
    TInputDIRForm& InputDIRForm() const { return *inputDirForm_; }
    TLocalSearchForm& LocalSearchForm() const { return *localSearchForm_; }
    TSingleDownload& SingleDownload() const { return *singleDownload_; }

private:
    std::unique_ptr<TMainForm> mainForm_;
    std::unique_ptr<TOptionForm> optionForm_;
    std::unique_ptr<TAboutBox> aboutBox_;
    std::unique_ptr<TDirectDownloadForm> directDownloadForm_;
    std::unique_ptr<TInputDIRForm> inputDirForm_;
    std::unique_ptr<TLocalSearchForm> localSearchForm_;
    std::unique_ptr<InputDirPrompt> folderPrompt_;
    std::unique_ptr<TSingleDownload> singleDownload_;
};
