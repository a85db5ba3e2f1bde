#pragma once

#include "net/LimitSchedule.h"

#include <QDialog>

class QTableWidget;

// The week as a grid of hours, a row per day: the user selects hours (drag, Shift, Ctrl) and
// gives them a mode with the buttons below; each mode has its colour and its letter.
class ScheduleDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScheduleDialog)

public:
    explicit ScheduleDialog(const LimitSchedule& schedule, QWidget* parent = nullptr);

    LimitSchedule schedule() const { return schedule_; }

    // What a mode looks like in the grid and in the page's summary.
    static QString modeName(LimitSchedule::Mode mode);

private:
    void setSelected(LimitSchedule::Mode mode);
    void paintCell(int day, int hour);

    QTableWidget* Grid = nullptr;
    LimitSchedule schedule_;
};
