#pragma once

#include <QList>

// Width limits of one automatically sized column.
struct ColumnLimits {
    int minimum = 0;
    int maximum = 1 << 20;
    // 0: the column keeps its place; above 0 it gives way to those that do, first narrower,
    // then hidden, the highest number first.
    int givesWay = 0;
    // As wide as what it shows (its title and the cells in view), even beyond its maximum.
    bool fitsContent = false;
    // A column that keeps its place narrows below its minimum, down to this, where the list
    // lacks room for the others once every column that gives way is hidden (the later columns
    // first); -1: it does not.
    int least = -1;
};

// Shares `total` pixels equally among the columns, the remainder going to the first; a column
// held at one of its limits leaves the rest to the others.
QList<int> shareColumnWidths(int total, const QList<ColumnLimits>& limits);

// The widths of a list whose columns that give way shrink to their minimum first, then vanish
// (width 0) one after another while the columns that keep their place lack room; the room
// left goes to the columns that keep their place, as shareColumnWidths shares it, and what
// they cannot take to the others. Still short of room, the columns with a `least` width narrow
// down to it one after another, the last one first.
QList<int> fitColumnWidths(int total, const QList<ColumnLimits>& limits);
