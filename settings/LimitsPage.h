#pragma once

#include "settings/LimitSettings.h"

#include <QWidget>

class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

// The options dialog's page of the transfer limits: the rate for the whole program, the
// alternative rate of the schedule, the requests per second to one server, and the schedule,
// edited in a dialog of its own.
class LimitsPage final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LimitsPage)

public:
    explicit LimitsPage(QWidget* parent = nullptr);

    void showLimits(const LimitSettings& limits);
    LimitSettings limits() const;

    // The largest rate the page offers, in KB per second (a little under 4 GB/s).
    static constexpr int MaxKilobytesPerSecond = 4000000;

private:
    void editSchedule();
    void showSchedule();

    QSpinBox* SpinRate = nullptr;
    QSpinBox* SpinAlternativeRate = nullptr;
    QDoubleSpinBox* SpinRequests = nullptr;
    QLabel* LabelSchedule = nullptr;
    QPushButton* BtnSchedule = nullptr;
    LimitSchedule schedule_;
};
