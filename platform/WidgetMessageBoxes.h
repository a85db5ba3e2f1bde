#pragma once

#include "platform/MessageBox.h"

namespace platform {

// Answers the program's message boxes with modal QMessageBox windows.
MessageAnswer showWidgetMessageBox(MessageKind kind, const QString& text, MessageButtons buttons);

} // namespace platform
