#pragma once

#include "download/FolderNamePrompt.h"

// Nobody can type another folder name during a console run: says why the folder could not be
// made and gives up, so the download ends with an error instead of asking forever.
class ConsoleFolderPrompt final : public FolderNamePrompt {
public:
    explicit ConsoleFolderPrompt(QString destination);

    std::optional<QString> askFolderName(const QString& proposed) override;

private:
    QString destination_;
};
