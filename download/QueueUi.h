#pragma once

#include <QByteArray>

// What the download list asks of whoever shows it: the window answers with its dialogs, the
// command line with its options, the tests as they are told.
class QueueUi {
public:
    virtual ~QueueUi() = default;

    // A modal dialog is open: the next book waits for it to close, so that no setting changes
    // under a running book.
    virtual bool modalDialogOpen() const = 0;
    // Asks before an unfinished book leaves the list; question is in the system code page.
    virtual bool confirmRemoval(const QByteArray& question) = 0;

protected:
    QueueUi() = default;
    QueueUi(const QueueUi&) = default;
    QueueUi& operator=(const QueueUi&) = default;
};
