#pragma once

#include <QApplication>

namespace platform {

// The application object whose event dispatch is the standard error display: a failure that
// leaves any event handler is shown with its message, and the program goes on.
class GuardedApplication final : public QApplication {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GuardedApplication)

public:
    GuardedApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace platform
