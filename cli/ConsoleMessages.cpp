/*
 * Sends message boxes to standard error. The prefix comes from a command and a subject held in two
 * function-local statics. A scoped MessageSubject sets both statics and restores the earlier pair
 * when it ends, so nested subjects unwind in order.
 */
#include "cli/ConsoleMessages.h"

#include "cli/ConsoleStreams.h"

#include <utility>

namespace console {

namespace {

QString& currentCommand() {
    static QString command;
    return command;
}

QString& currentSubject() {
    static QString subject;
    return subject;
}

} // namespace

platform::MessageAnswer answerOnConsole(platform::MessageKind kind, const QString& text,
                                        platform::MessageButtons buttons) {
    // Indexed by the kind's numeric value.
    static const char* const kinds[] = {"warning", "error", "information", "question"};
    QString line = QLatin1String(kinds[static_cast<int>(kind)]) + QStringLiteral(": ") + text;
    // With subject "12", a warning reads "12: warning: ..." after printError adds the "qvtdl add:
    // " prefix.
    if (!currentSubject().isEmpty())
        line = currentSubject() + QStringLiteral(": ") + line;
    printError(currentCommand(), line);
    return platform::unattendedAnswer(buttons);
}

// std::exchange returns the outer values while installing the new ones, and the destructor puts
// them back.
MessageSubject::MessageSubject(const QString& command, const QString& subject)
    : previousCommand_(std::exchange(currentCommand(), command))
    , previousSubject_(std::exchange(currentSubject(), subject)) {}

MessageSubject::~MessageSubject() {
    currentCommand() = previousCommand_;
    currentSubject() = previousSubject_;
}

} // namespace console
