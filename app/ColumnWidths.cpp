#include "app/ColumnWidths.h"

#include <algorithm>

QList<int> shareColumnWidths(int total, const QList<ColumnLimits>& limits) {
    const qint64 available = std::max(total, 0);
    const auto widthAt = [&limits](qint64 level, qsizetype column) {
        const ColumnLimits& limit = limits[column];
        return std::clamp<qint64>(level, limit.minimum, std::max(limit.minimum, limit.maximum));
    };
    const auto sumAt = [&](qint64 level) {
        qint64 sum = 0;
        for (qsizetype column = 0; column < limits.size(); ++column)
            sum += widthAt(level, column);
        return sum;
    };
    // The equal share is the largest common width whose clamped columns still fit: deciding
    // column by column which one is held at a limit can hold one at its minimum that a later
    // column, held at its maximum, would have left room for.
    qint64 low = 0;
    qint64 high = available;
    while (low < high) {
        const qint64 middle = low + (high - low + 1) / 2;
        if (sumAt(middle) <= available)
            low = middle;
        else
            high = middle - 1;
    }
    QList<int> widths;
    widths.reserve(limits.size());
    for (qsizetype column = 0; column < limits.size(); ++column)
        widths.append(int(widthAt(low, column)));
    // The remainder of the division goes to the first column that can still take it.
    qint64 rest = available - sumAt(low);
    for (qsizetype column = 0; column < limits.size() && rest > 0; ++column) {
        const qint64 room = qint64(limits[column].maximum) - widths[column];
        if (room <= 0)
            continue;
        const qint64 taken = std::min(rest, room);
        widths[column] += int(taken);
        rest -= taken;
    }
    return widths;
}
