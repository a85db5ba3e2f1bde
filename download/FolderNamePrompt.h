#pragma once

#include <QString>

#include <optional>

// Asks for another book folder name when the proposed one cannot be created. The window answers
// with its folder-name dialog, the console program and the tests with their own.
class FolderNamePrompt {
public:
    virtual ~FolderNamePrompt() = default;

    // nullopt: the user gave up, and the download does not start.
    virtual std::optional<QString> askFolderName(const QString& proposed) = 0;

protected:
    FolderNamePrompt() = default;
    FolderNamePrompt(const FolderNamePrompt&) = default;
    FolderNamePrompt& operator=(const FolderNamePrompt&) = default;
};
