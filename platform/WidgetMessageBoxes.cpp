/*
 * Shows the program's message boxes as modal QMessageBox windows and turns the button chosen back
 * into a MessageAnswer. The kind picks the icon and title, and the buttons value picks the
 * standard buttons offered.
 */
#include "platform/WidgetMessageBoxes.h"

#include "texts/Rc.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {

MessageAnswer showWidgetMessageBox(MessageKind kind, const QString& text, MessageButtons buttons) {
    // Parented to the active window, when there is one, so the box is placed over it.
    QMessageBox box(QApplication::activeWindow());
    switch (kind) {
    case MessageKind::Warning:
        box.setIcon(QMessageBox::Warning);
        // Each title comes from the program's own texts, so it follows the program's language.
        box.setWindowTitle(Rc::ui(Rc::MsgDlgWarning()));
        break;
    case MessageKind::Error:
        box.setIcon(QMessageBox::Critical);
        box.setWindowTitle(Rc::ui(Rc::MsgDlgError()));
        break;
    case MessageKind::Information:
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle(Rc::ui(Rc::MsgDlgInformation()));
        break;
    case MessageKind::Confirmation:
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle(Rc::ui(Rc::MsgDlgConfirm()));
        break;
    }
    box.setText(text);
    switch (buttons) {
    case MessageButtons::Ok:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MessageButtons::YesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case MessageButtons::OkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        break;
    }
    // exec blocks until the box is closed and returns the standard button chosen.
    switch (box.exec()) {
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    case QMessageBox::Cancel:
        return MessageAnswer::Cancel;
    default:
        // Any other result, Ok among them, reads as No for a Yes/No box and as Ok otherwise. So a
        // Yes/No question never comes back as Ok, and an Ok/Cancel one never as No.
        return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    }
}

} // namespace platform
