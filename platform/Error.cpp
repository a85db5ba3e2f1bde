#include "platform/Error.h"

namespace qvt {

Error::Error(const QString& message, const char* className)
    : std::runtime_error(message.toStdString())
    , message_(message)
    , className_(className) {}

QString messageOf(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const Error*>(&failure))
        return error->message();
    return QString::fromLocal8Bit(failure.what());
}

} // namespace qvt
