#pragma once

#include <QByteArray>

// How the user left the main window, as Qt's own save formats hold it. Empty values mean
// "never saved": the window then takes its first layout.
struct WindowState {
    QByteArray geometry; // place, size, maximised
    QByteArray treeSplitter;
    QByteArray listSplitter;
    QByteArray treeColumns;
    QByteArray downloadColumns; // widths, order, hidden columns
    QByteArray bookColumns;     // widths and the sort
    bool downloadColumnsByHand = false;
    bool bookColumnsByHand = false;
    bool toolBarHidden = false;
    bool statusBarHidden = false;
};

// Keeps the window's state in the section "window" of the settings store, apart from the
// settings of the options dialog.
class WindowStateStore final {
public:
    WindowState load() const;
    // A store that cannot be written loses only the layout; the options dialog reports the
    // same store's failure when it saves.
    void save(const WindowState& state) const;
};
