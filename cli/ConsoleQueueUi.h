#pragma once

#include "download/QueueUi.h"

// The command line's answers to the download list: no dialog is ever open, and an unfinished
// book leaves the list only when the command was given --force.
class ConsoleQueueUi final : public QueueUi {
public:
    explicit ConsoleQueueUi(bool force = false)
        : force_(force) {}

    bool modalDialogOpen() const override { return false; }
    bool confirmRemoval(const QByteArray&) override { return force_; }

private:
    bool force_;
};
