/*
 * Answers the download queue through the application: whether any modal dialog is up, and a
 * removal confirmation.
 */
#include "app/WindowQueueUi.h"

#include "platform/MessageBox.h"
#include "texts/Rc.h"

#include <QApplication>

bool WindowQueueUi::modalDialogOpen() const {
    return QApplication::activeModalWidget() != nullptr;
}

bool WindowQueueUi::confirmRemoval(const QByteArray& question) {
    // Only OK counts as consent.
    return platform::showMessage(platform::MessageKind::Confirmation, Rc::ui(question),
                                 platform::MessageButtons::OkCancel) == platform::MessageAnswer::Ok;
}
