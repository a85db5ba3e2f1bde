/*
 * Wraps Qt's event dispatch so that a standard exception escaping any handler is shown through
 * showFailure instead of ending the program.
 */
#include "platform/GuardedApplication.h"

#include "platform/MessageBox.h"

namespace platform {

GuardedApplication::GuardedApplication(int& argc, char** argv)
    : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        showFailure(failure);
    }
    // After a failure the event counts as handled.
    return true;
}

} // namespace platform
