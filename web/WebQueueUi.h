#pragma once

#include "download/QueueUi.h"

#include <QByteArray>
#include <QList>

// The web page's answers to the download list: no dialog is ever open on the server, and an
// unfinished book leaves the list only when the request says the user confirmed it; the
// question goes back to the page, which asks and sends the request again.
class WebQueueUi final : public QueueUi {
public:
    bool modalDialogOpen() const override { return false; }
    bool confirmRemoval(const QByteArray& question) override;

    // For the request being handled.
    void setConfirmed(bool confirmed);
    // The questions the request was not confirmed for, in the system code page.
    QList<QByteArray> takeQuestions();

private:
    bool confirmed_ = false;
    QList<QByteArray> questions_;
};
