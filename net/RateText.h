#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>

// A rate as curl's and wget2's --limit-rate take it: bytes per second, a number with an optional
// fraction and an optional suffix k, m or g (either case; powers of 1024): "200K", "1.5M",
// "65536". "0" is no limit. Nothing for any other text, for a rate that rounds to no byte, and
// for one above MaxRate.
std::optional<qint64> parseRate(QStringView text);

namespace rate {
// 1 TiB per second: far above any line, and far from overflowing what a rate is multiplied by.
inline constexpr qint64 MaxRate = qint64(1) << 40;
} // namespace rate
