/*
 * Reports schedule stops only when they change: said_ keeps the last stop text, so a stop prints
 * once, again if its text changes, and one line when it ends.
 */
#include "cli/LimitNotice.h"

#include "net/TransferLimits.h"

LimitNotice::LimitNotice(std::shared_ptr<TransferLimits> limits)
    : limits_(std::move(limits)) {}

QString LimitNotice::news() {
    if (!limits_)
        return {};
    const TransferLimits::Status status = limits_->status();
    if (!status.stopped) {
        if (said_.isEmpty())
            return {};
        said_.clear();
        return QStringLiteral("the schedule lets downloads go on");
    }
    const QString text = TransferLimits::statusText(status, limits_->now());
    if (text == said_)
        return {};
    said_ = text;
    return QStringLiteral("%1: no downloading in these hours of the [limits] Schedule; waiting "
                          "(Ctrl+C stops)")
        .arg(text);
}
