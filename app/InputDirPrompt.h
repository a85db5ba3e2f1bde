#pragma once

#include "download/FolderNamePrompt.h"

class TInputDIRForm;

// Asks for a book folder name with the folder-name dialog.
class InputDirPrompt final : public FolderNamePrompt {
public:
    explicit InputDirPrompt(TInputDIRForm& form);

    std::optional<QString> askFolderName(const QString& proposed) override;

private:
    TInputDIRForm& form_;
};
