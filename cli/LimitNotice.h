#pragma once

#include <QString>

#include <memory>

class TransferLimits;

// What a command says when the schedule's hours without downloading hold it back, and when
// they end: a run that waits for hours is not taken for one that hangs.
class LimitNotice final {
public:
    // limits may be null: there is never news.
    explicit LimitNotice(std::shared_ptr<TransferLimits> limits);

    // Called a few times a second while the command transfers: the line to print when the
    // schedule began or ended a stop since the last call; empty otherwise.
    QString news();

private:
    std::shared_ptr<TransferLimits> limits_;
    QString said_; // the stop last said, until it ends
};
