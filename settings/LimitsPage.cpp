/*
 * The options page for transfer limits. showLimits fills the spin boxes from a LimitSettings and
 * copies its schedule into schedule_. The user then edits the boxes or opens ScheduleDialog on
 * schedule_, and limits() reads everything back into a new LimitSettings. The schedule lives only
 * in schedule_, so limits() carries a real one only after showLimits or an accepted edit has set
 * it. The label summarises the schedule after each change.
 */
#include "settings/LimitsPage.h"

#include "settings/ScheduleDialog.h"
#include "settings/SettingsStore.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

using Mode = LimitSchedule::Mode;

// Zero shows the text for no limit, because a spin box shows its special text at its minimum.
QSpinBox* kilobytesSpin(QWidget* parent, const QString& name) {
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setRange(0, LimitsPage::MaxKilobytesPerSecond);
    spin->setSingleStep(50);
    spin->setSuffix(QStringLiteral(" KB/秒"));
    spin->setSpecialValueText(QStringLiteral("不限"));
    return spin;
}

QLabel* caption(QWidget* parent, const QString& name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// Hours of the week in a mode.
int hoursIn(const LimitSchedule& schedule, Mode mode) {
    int hours = 0;
    for (int day = 1; day <= LimitSchedule::DaysInWeek; ++day) {
        for (int hour = 0; hour < LimitSchedule::HoursInDay; ++hour)
            hours += schedule.at(day, hour) == mode ? 1 : 0;
    }
    return hours;
}

} // namespace

LimitsPage::LimitsPage(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheetLimits"));
    auto* group = new QGroupBox(QStringLiteral("速度限制"), this);
    group->setObjectName(QStringLiteral("GroupBoxLimits"));
    SpinRate = kilobytesSpin(group, QStringLiteral("SpinRate"));
    SpinAlternativeRate = kilobytesSpin(group, QStringLiteral("SpinAlternativeRate"));
    SpinRequests = new QDoubleSpinBox(group);
    SpinRequests->setObjectName(QStringLiteral("SpinRequests"));
    SpinRequests->setDecimals(2);
    SpinRequests->setRange(0, SettingsStore::MaxRequestsPerSecond);
    SpinRequests->setSingleStep(1);
    SpinRequests->setSuffix(QStringLiteral(" 个/秒"));
    SpinRequests->setSpecialValueText(QStringLiteral("不限"));
    LabelSchedule = caption(group, QStringLiteral("LabelSchedule"), QString());
    LabelSchedule->setWordWrap(true);
    BtnSchedule = new QPushButton(QStringLiteral("计划..."), group);
    BtnSchedule->setObjectName(QStringLiteral("BtnSchedule"));
    // Kept from becoming the default button when it gets focus, so Enter does not press it and
    // open the schedule.
    BtnSchedule->setAutoDefault(false);

    auto* grid = new QGridLayout(group);
    grid->setVerticalSpacing(2);
    grid->addWidget(caption(group, QStringLiteral("LabelRate"), QStringLiteral("下载速度上限")), 0,
                    0);
    grid->addWidget(SpinRate, 0, 1);
    grid->addWidget(
        caption(group, QStringLiteral("LabelRequests"), QStringLiteral("每个服务器每秒请求数")), 1,
        0);
    grid->addWidget(SpinRequests, 1, 1);
    grid->addWidget(
        caption(group, QStringLiteral("LabelAlternativeRate"), QStringLiteral("计划时段速度上限")),
        2, 0);
    grid->addWidget(SpinAlternativeRate, 2, 1);
    // The summary spans the caption and box columns. The button sits in column 2, which takes all
    // the spare width.
    grid->addWidget(LabelSchedule, 3, 0, 1, 2);
    grid->addWidget(BtnSchedule, 3, 2);
    grid->setColumnStretch(2, 1);
    (new QVBoxLayout(this))->addWidget(group);

    connect(BtnSchedule, &QPushButton::clicked, this, &LimitsPage::editSchedule);
}

void LimitsPage::showLimits(const LimitSettings& limits) {
    // Shown in whole KB, rounded up, so a limit is never shown as none.
    const auto kilobytes = [](qint64 bytes) {
        // Rounds up to whole KB and caps at the box's maximum: 1 byte shows as 1 KB, and 1536
        // bytes as 2.
        return int(std::min<qint64>((bytes + 1023) / 1024, MaxKilobytesPerSecond));
    };
    SpinRate->setValue(kilobytes(limits.RateLimit));
    SpinAlternativeRate->setValue(kilobytes(limits.AlternativeRateLimit));
    SpinRequests->setValue(limits.RequestsPerSecond);
    schedule_ = limits.Schedule;
    showSchedule();
}

LimitSettings LimitsPage::limits() const {
    LimitSettings limits;
    // Converted back to bytes by multiplying, so a limit that was not whole KB comes back rounded
    // up: 1536 returns as 2048.
    limits.RateLimit = qint64(SpinRate->value()) * 1024;
    limits.AlternativeRateLimit = qint64(SpinAlternativeRate->value()) * 1024;
    const double requests = SpinRequests->value();
    // The spin box goes down to its step; below the store's least, nothing is limited.
    limits.RequestsPerSecond = requests < SettingsStore::MinRequestsPerSecond ? 0 : requests;
    limits.Schedule = schedule_;
    return limits;
}

void LimitsPage::showSchedule() {
    const int alternative = hoursIn(schedule_, Mode::Alternative);
    const int stop = hoursIn(schedule_, Mode::Stop);
    // With no alternative hour and no stop hour, the label says there is no schedule. Otherwise it
    // gives the two weekly hour counts.
    LabelSchedule->setText(
        alternative == 0 && stop == 0
            ? QStringLiteral("计划：无（全天按下载速度上限）")
            : QStringLiteral("计划：每周 %1 小时用计划时段速度上限，%2 小时暂停下载")
                  .arg(alternative)
                  .arg(stop));
    // The full schedule text is left to the tooltip.
    LabelSchedule->setToolTip(schedule_.text());
}

void LimitsPage::editSchedule() {
    ScheduleDialog dialog(schedule_, this);
    // The dialog works on a copy, so rejecting it leaves schedule_ and the label as they were.
    if (dialog.exec() != QDialog::Accepted)
        return;
    schedule_ = dialog.schedule();
    showSchedule();
}
