#include "app/ColumnWidths.h"

#include <algorithm>

QList<int> shareColumnWidths(int total, const QList<ColumnLimits>& limits) {
    const qsizetype count = limits.size();
    QList<int> widths(count, 0);
    QList<bool> held(count, false);
    int remaining = std::max(total, 0);
    qsizetype free = count;
    // Each round holds at least one column at a limit or settles all, so it ends within
    // `count` rounds.
    while (free > 0) {
        const int share = remaining / int(free);
        int remainder = remaining % int(free);
        bool changed = false;
        for (qsizetype i = 0; i < count; ++i) {
            if (held[i])
                continue;
            int width = share + remainder;
            remainder = 0;
            const int clamped = std::clamp(width, limits[i].minimum, limits[i].maximum);
            widths[i] = clamped;
            if (clamped != width) {
                held[i] = true;
                remaining -= clamped;
                --free;
                changed = true;
                break;
            }
        }
        if (!changed)
            break;
    }
    return widths;
}
