#pragma once

#include <QString>
#include <stdexcept>

namespace qvt {

// The program's failure type: a message meant for the user, plus the name of the kind of
// failure, which some error boxes show in front of the message.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message, const char* className = "Exception");

    QString message() const { return message_; }
    const char* className() const noexcept { return className_; }

private:
    QString message_;
    const char* className_;
};

// The user stopped the operation: not a failure, so nobody shows it in an error box; the
// caller treats it as an interruption.
class Interrupted final : public Error {
public:
    explicit Interrupted(const QString& message)
        : Error(message, "EAbort") {}
};

// The text a user should see for any exception.
QString messageOf(const std::exception& failure);

} // namespace qvt
