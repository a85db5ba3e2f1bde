/*
 * Asks for a line of text in a modal QInputDialog over the active window, with fixed Chinese
 * labels on its two buttons. The text is returned only when the dialog is accepted.
 */
#include "platform/WidgetTextPrompt.h"

#include <QApplication>
#include <QInputDialog>

namespace platform {

std::optional<QString> showWidgetTextPrompt(const QString& title, const QString& text,
                                            const QString& proposed) {
    QInputDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(title);
    dialog.setLabelText(text);
    dialog.setTextValue(proposed);
    dialog.setOkButtonText(QStringLiteral("确定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    // Room for a whole address.
    dialog.resize(dialog.fontMetrics().averageCharWidth() * 60, dialog.sizeHint().height());
    // Cancel and closing the window both give none. An accepted empty line is returned as an empty
    // text.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

} // namespace platform
