#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace library {

// The client reads catalogue texts as GB2312, so every text this server sends must stay inside
// GB2312: GBK bytes are accepted only where GBK and GB2312 coincide. Returns nothing when the
// text holds a character outside GB2312 or a control character that would break a line.
std::optional<QByteArray> toGb2312(const QString& text);

} // namespace library
