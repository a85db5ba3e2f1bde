#include "app/WindowLayout.h"

#include "app/AutoColumnWidths.h"

#include <QHeaderView>
#include <QMainWindow>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

WindowLayout::WindowLayout(const Parts& parts)
    : parts_(parts) {}

QSize WindowLayout::smallestSize(const QRect& available) {
    return QSize(DesignedWidth, DesignedHeight).boundedTo(available.size() * MostOfScreen);
}

QRect WindowLayout::firstGeometry(const QRect& available) {
    const QSize share = (available.size() * ScreenShare).expandedTo(smallestSize(available));
    return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter,
                               share.boundedTo(available.size() * MostOfScreen), available);
}

void WindowLayout::restoreWindow(const WindowState& state) {
    QMainWindow& window = parts_.window;
    // The designed size, on a screen that has room for it (a large scale factor may leave the
    // screen smaller than the design).
    window.setMinimumSize(smallestSize(window.screen()->availableGeometry()));
    if (state.geometry.isEmpty() || !window.restoreGeometry(state.geometry))
        window.setGeometry(firstGeometry(window.screen()->availableGeometry()));

    // A state Qt cannot read (another column count, a damaged file) leaves the columns as
    // built; the automatic widths then apply.
    parts_.tree.header()->restoreState(state.treeColumns);
    const bool booksRestored = parts_.books.header()->restoreState(state.bookColumns);
    parts_.bookWidths.setByHand(booksRestored && state.bookColumnsByHand);
}

void WindowLayout::restoreDownloadColumns(const WindowState& state) {
    const bool restored = parts_.downloads.header()->restoreState(state.downloadColumns);
    parts_.downloadWidths.setByHand(restored && state.downloadColumnsByHand);
}

void WindowLayout::restoreSplitters(const WindowState& state) {
    // Without a saved state the tree keeps the width it was built with; in a window narrower
    // than designed (a large scale factor) it gives way to the lists, which keep the designed
    // width for their columns as far as the tree's least width allows.
    if (!state.treeSplitter.isEmpty()) {
        parts_.treeSplitter.restoreState(state.treeSplitter);
    } else if (const QList<int> sizes = parts_.treeSplitter.sizes();
               sizes.size() == 2 && sizes[1] < DesignedListsWidth) {
        const int total = sizes[0] + sizes[1];
        const int tree =
            std::clamp(total - DesignedListsWidth, std::min(LeastTreeWidth, sizes[0]), sizes[0]);
        parts_.treeSplitter.setSizes({tree, total - tree});
    }
    if (state.listSplitter.isEmpty() || !parts_.listSplitter.restoreState(state.listSplitter)) {
        const QList<int> sizes = parts_.listSplitter.sizes();
        if (sizes.size() == 2) {
            const int total = sizes[0] + sizes[1];
            const int downloads = std::max(sizes[0], int(total * DownloadShare));
            parts_.listSplitter.setSizes({downloads, total - downloads});
        }
    }
}

WindowState WindowLayout::capture() const {
    WindowState state;
    state.geometry = parts_.window.saveGeometry();
    state.treeSplitter = parts_.treeSplitter.saveState();
    state.listSplitter = parts_.listSplitter.saveState();
    state.treeColumns = parts_.tree.header()->saveState();
    state.downloadColumns = parts_.downloads.header()->saveState();
    state.downloadColumnsByHand = parts_.downloadWidths.byHand();
    state.bookColumns = parts_.books.header()->saveState();
    state.bookColumnsByHand = parts_.bookWidths.byHand();
    return state;
}
