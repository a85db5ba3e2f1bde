#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// The pictures of the download list, by the indexes its rules name.
enum class EntryImage { Held = 1, Downloading = 3, Waiting = 4, Completed = 6 };

// One book of the download list. Texts are bytes in the system code page; the caption, author
// and page count as the user sees them (display-converted).
struct QueueEntry {
    qint32 id = 0;      // the book's catalogue record
    QByteArray caption; // the title: the book's name in every message
    QByteArray author;
    QByteArray pages;   // the catalogue's page count, as text
    QByteArray address; // the first-page address handed to the engine
    QString folder;     // where the book is, or goes when it starts
    // Its folder and page files are still being looked for on disk, after the list was refilled;
    // until then folder is empty and downloadedPages says nothing.
    bool folderPending = false;
    QByteArray state; // a state name of Rc, or whatever the catalogue held
    quint32 downloadedPages = 0;
    quint32 bookPages = 0; // as the book's bookinfo.txt counts them; 0 until the engine read it
    quint32 threads = 0;   // parallel connections when the entry was made
    EntryImage image = EntryImage::Waiting;
    // Where a QueueEntries keeps the entry, so that finding its row takes no look-up; its own
    // to set. A copy of an entry is in no list, whatever this says. Beside the state, which a
    // change of state touches anyway.
    int slot = -1;
    QString reason;             // why the book failed or was interrupted, when this run knows it
    bool failedThisRun = false; // ended in "下载错误" since the program started
    std::optional<int> checkPercent; // how far a check of its folder is, while one runs
    QString checkResult;             // what the last check of its folder found
};
