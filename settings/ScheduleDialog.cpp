/*
 * Builds a dialog that edits its own copy of a LimitSchedule as a table with a row per day and a
 * column per hour. Each cell's colour, letter and tooltip come from paintCell, which reads the
 * copy. The three mode buttons write their mode into the copy for every selected cell, repaint
 * those cells and clear the selection. schedule() returns the edited copy; the schedule given to
 * the constructor is never changed.
 */
#include "settings/ScheduleDialog.h"

#include "controls/FormFont.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

using Mode = LimitSchedule::Mode;

const QStringList DayNames = {
    QStringLiteral("周一"), QStringLiteral("周二"), QStringLiteral("周三"), QStringLiteral("周四"),
    QStringLiteral("周五"), QStringLiteral("周六"), QStringLiteral("周日")};

// Normal falls out of the switch to the closing return, which also covers any value outside the
// three cases.
QColor modeColour(Mode mode) {
    switch (mode) {
    case Mode::Alternative:
        return QColor(0xf6, 0xd3, 0x65);
    case Mode::Stop:
        return QColor(0xe0, 0x6c, 0x6c);
    case Mode::Normal:
        break;
    }
    return QColor(0xc8, 0xe6, 0xc9);
}

// Told apart without colour too.
QString modeLetter(Mode mode) {
    switch (mode) {
    case Mode::Alternative:
        return QStringLiteral("备");
    case Mode::Stop:
        return QStringLiteral("停");
    case Mode::Normal:
        break;
    }
    // Normal cells stay blank, so only the two limiting modes show a letter.
    return QString();
}

} // namespace

QString ScheduleDialog::modeName(Mode mode) {
    switch (mode) {
    case Mode::Alternative:
        return QStringLiteral("备用限速");
    case Mode::Stop:
        return QStringLiteral("暂停下载");
    case Mode::Normal:
        break;
    }
    return QStringLiteral("正常");
}

ScheduleDialog::ScheduleDialog(const LimitSchedule& schedule, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
    , schedule_(schedule) {
    setObjectName(QStringLiteral("ScheduleDialog"));
    setWindowTitle(QStringLiteral("计划"));
    setFont(formFont());

    auto* note =
        new QLabel(QStringLiteral("选择时段（可拖动选择），再点下面的按钮设定这些时段："), this);
    // Table rows count from 0 while LimitSchedule days count from 1; the code below adds or
    // subtracts one at each crossing.
    Grid = new QTableWidget(LimitSchedule::DaysInWeek, LimitSchedule::HoursInDay, this);
    Grid->setObjectName(QStringLiteral("GridSchedule"));
    Grid->setVerticalHeaderLabels(DayNames);
    QStringList hours;
    for (int hour = 0; hour < LimitSchedule::HoursInDay; ++hour)
        hours << QString::number(hour);
    Grid->setHorizontalHeaderLabels(hours);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    Grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Keeps each stretched hour column at least as wide as a two-digit header plus a little
    // padding.
    Grid->horizontalHeader()->setMinimumSectionSize(
        fontMetrics().horizontalAdvance(QStringLiteral("00")) + 6);
    Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    Grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (int day = 1; day <= LimitSchedule::DaysInWeek; ++day) {
        for (int hour = 0; hour < LimitSchedule::HoursInDay; ++hour) {
            auto* cell = new QTableWidgetItem;
            cell->setTextAlignment(Qt::AlignCenter);
            Grid->setItem(day - 1, hour, cell);
            // The item must be placed before paintCell, which fetches it back from the grid.
            paintCell(day, hour);
        }
    }

    auto* modes = new QHBoxLayout;
    for (const Mode mode : {Mode::Normal, Mode::Alternative, Mode::Stop}) {
        auto* button = new QPushButton(modeName(mode), this);
        button->setObjectName(mode == Mode::Normal        ? QStringLiteral("BtnNormal")
                              : mode == Mode::Alternative ? QStringLiteral("BtnAlternative")
                                                          : QStringLiteral("BtnStop"));
        // Not auto-default, so Enter in the dialog presses OK rather than a mode button.
        button->setAutoDefault(false);
        QPixmap swatch(12, 12);
        swatch.fill(modeColour(mode));
        button->setIcon(QIcon(swatch));
        // mode is captured by value, so each button keeps its own mode after the loop moves on.
        connect(button, &QPushButton::clicked, this, [this, mode] { setSelected(mode); });
        modes->addWidget(button);
    }
    modes->addStretch();

    auto* ok = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                               QStringLiteral("确认"), this);
    ok->setObjectName(QStringLiteral("BtnOK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                                   QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("BtnCancel"));
    cancel->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* form = new QVBoxLayout(this);
    form->addWidget(note);
    form->addWidget(Grid, 1);
    form->addLayout(modes);
    form->addLayout(buttons);
    // Initial size from the font: a day-name column plus 26 hour-wide columns, 13 text lines tall;
    // if "00" is 14 px and the day name 28 px, the width is 28 + 26 × 22 = 600.
    const QFontMetrics metrics(font());
    resize(metrics.horizontalAdvance(QStringLiteral("周一")) +
               26 * (metrics.horizontalAdvance(QStringLiteral("00")) + 8),
           13 * (metrics.height() + 8));
}

void ScheduleDialog::paintCell(int day, int hour) {
    QTableWidgetItem* cell = Grid->item(day - 1, hour);
    const Mode mode = schedule_.at(day, hour);
    cell->setBackground(modeColour(mode));
    // Text is forced black so the letter reads the same on the fixed cell colours whatever the
    // style's palette.
    cell->setForeground(Qt::black);
    cell->setText(modeLetter(mode));
    // For day 3 and hour 9 this gives the third day name, then 9:00–10:00, then the mode's name.
    cell->setToolTip(QStringLiteral("%1 %2:00–%3:00 %4")
                         .arg(DayNames[day - 1])
                         .arg(hour)
                         .arg(hour + 1)
                         .arg(modeName(mode)));
}

void ScheduleDialog::setSelected(Mode mode) {
    // selectedItems returns every selected cell whatever the selection's shape, so dragged ranges
    // and Ctrl-picked cells are handled alike.
    const QList<QTableWidgetItem*> selected = Grid->selectedItems();
    for (QTableWidgetItem* cell : selected) {
        const int day = cell->row() + 1;
        const int hour = cell->column();
        schedule_.set(day, hour, mode);
        paintCell(day, hour);
    }
    // Clearing shows the new colours at once instead of leaving them under the selection
    // highlight.
    Grid->clearSelection();
}
