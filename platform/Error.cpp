#include "platform/Error.h"

#include "texts/Rc.h"

namespace qvt {

Error::Error(const QString& message, const char* className)
    : std::runtime_error(message.toStdString())
    , message_(message)
    , className_(className) {}

QString messageOf(const std::exception& failure) {
    if (const auto* error = dynamic_cast<const Error*>(&failure))
        return error->message();
    // Not one of ours (out of memory, a library's own failure): said in Chinese, with the
    // library's words for whoever reports it.
    return Rc::ui(Rc::FailInternal()).arg(QString::fromLocal8Bit(failure.what()));
}

} // namespace qvt
