#pragma once

#include <QList>

// Width limits of one automatically sized column.
struct ColumnLimits {
    int minimum = 0;
    int maximum = 1 << 20;
};

// Shares `total` pixels equally among the columns, the remainder going to the first; a column
// held at one of its limits leaves the rest to the others.
QList<int> shareColumnWidths(int total, const QList<ColumnLimits>& limits);
