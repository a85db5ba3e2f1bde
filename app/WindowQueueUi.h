#pragma once

#include "download/QueueUi.h"

// The window's answers to the download list: its dialogs and its confirmation box.
class WindowQueueUi final : public QueueUi {
public:
    bool modalDialogOpen() const override;
    bool confirmRemoval(const QByteArray& question) override;
};
