#pragma once

#include "settings/WindowStateStore.h"

#include <QRect>

class AutoColumnWidths;
class QMainWindow;
class QSplitter;
class QTreeView;

// Puts the main window where the user left it, or gives it its first layout: a share of the
// screen, centred, with the download list tall enough for several books.
class WindowLayout final {
public:
    struct Parts {
        QMainWindow& window;
        QSplitter& treeSplitter; // the tree beside the two lists
        QSplitter& listSplitter; // the download list above the book list
        QTreeView& tree;
        QTreeView& downloads;
        AutoColumnWidths& downloadWidths;
        QTreeView& books;
        AutoColumnWidths& bookWidths;
    };

    // The window's smallest and first size: the designed size, and this share of the screen.
    static constexpr int DesignedWidth = 642;
    static constexpr int DesignedHeight = 375;
    // The lists' designed width beside the tree, and the tree's least at the first start.
    static constexpr int DesignedListsWidth = 364;
    static constexpr int LeastTreeWidth = 150;
    static constexpr double ScreenShare = 0.7;
    // Never more of the screen than this at the first start.
    static constexpr double MostOfScreen = 0.9;
    // The download list's share of the height of the two lists at the first start.
    static constexpr double DownloadShare = 0.4;

    explicit WindowLayout(const Parts& parts);

    // Before the window is first shown: its place, size and columns.
    void restoreWindow(const WindowState& state);
    // Once the download list has its model: a header without sections keeps no widths.
    void restoreDownloadColumns(const WindowState& state);
    // Once the window has its size: the splitters, which share what the window has.
    void restoreSplitters(const WindowState& state);
    WindowState capture() const;

    // The first geometry on a screen whose free area is `available`.
    static QRect firstGeometry(const QRect& available);
    // The smallest size the window takes on that screen.
    static QSize smallestSize(const QRect& available);

private:
    Parts parts_;
};
