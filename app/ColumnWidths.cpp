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

QList<int> fitColumnWidths(int total, const QList<ColumnLimits>& limits) {
    const qint64 available = std::max(total, 0);
    QList<bool> shown(limits.size());
    qint64 minimums = 0;
    for (qsizetype column = 0; column < limits.size(); ++column) {
        shown[column] = limits[column].maximum > 0;
        if (shown[column])
            minimums += limits[column].minimum;
    }
    while (minimums > available) {
        qsizetype yielding = -1;
        for (qsizetype column = 0; column < limits.size(); ++column)
            if (shown[column] && limits[column].givesWay > 0 &&
                (yielding < 0 || limits[column].givesWay > limits[yielding].givesWay))
                yielding = column;
        if (yielding < 0)
            break;
        shown[yielding] = false;
        minimums -= limits[yielding].minimum;
    }

    // Still short of room: the columns with a least width narrow one after another, the last
    // first, so the first (the title) keeps what is left.
    QList<ColumnLimits> narrowed = limits;
    for (qsizetype column = limits.size() - 1; column >= 0 && minimums > available; --column) {
        ColumnLimits& limit = narrowed[column];
        if (!shown[column] || limit.givesWay > 0 || limit.least < 0 || limit.least >= limit.minimum)
            continue;
        const int narrower =
            int(std::max<qint64>(limit.least, limit.minimum - (minimums - available)));
        minimums -= limit.minimum - narrower;
        limit.minimum = narrower;
    }

    QList<ColumnLimits> keeping;
    QList<ColumnLimits> extra; // what the columns that give way could take beyond their minimum
    qint64 yieldingMinimums = 0;
    for (qsizetype column = 0; column < limits.size(); ++column) {
        if (!shown[column])
            continue;
        if (limits[column].givesWay > 0) {
            yieldingMinimums += limits[column].minimum;
            extra.append({0, std::max(0, limits[column].maximum - limits[column].minimum)});
        } else {
            keeping.append(narrowed[column]);
        }
    }
    const QList<int> kept = shareColumnWidths(int(available - yieldingMinimums), keeping);
    qint64 left = available - yieldingMinimums;
    for (const int width : kept)
        left -= width;
    const QList<int> grown = shareColumnWidths(int(std::max<qint64>(left, 0)), extra);

    QList<int> widths(limits.size(), 0);
    qsizetype nextKept = 0;
    qsizetype nextGrown = 0;
    for (qsizetype column = 0; column < limits.size(); ++column) {
        if (!shown[column])
            continue;
        widths[column] = limits[column].givesWay > 0 ? limits[column].minimum + grown[nextGrown++]
                                                     : kept[nextKept++];
    }
    return widths;
}
