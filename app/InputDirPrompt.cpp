/*
 * Forwards the folder-name question to the borrowed folder-name dialog and returns its answer as
 * given, so the dialog must outlive this prompt.
 */
#include "app/InputDirPrompt.h"

#include "dialogs/TInputDIRForm.h"

InputDirPrompt::InputDirPrompt(TInputDIRForm& form)
    : form_(form) {}

std::optional<QString> InputDirPrompt::askFolderName(const QString& proposed) {
    return form_.askFolderName(proposed);
}
