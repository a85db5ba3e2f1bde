#pragma once

#include "download/FolderNamePrompt.h"

// Nobody can type another folder name during a console run: gives up at once, so the download
// ends with an error instead of asking forever, and keeps the reason for the report.
class ConsoleFolderPrompt final : public FolderNamePrompt {
public:
    explicit ConsoleFolderPrompt(QString destination);

    std::optional<QString> askFolderName(const QString& proposed) override;

    // Why the last folder name was refused; empty when none was asked for.
    QString reason() const { return reason_; }

private:
    QString destination_;
    QString reason_;
};
