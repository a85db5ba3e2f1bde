/*
 * Turns a mirror's progress and its ending into the text of the status panel. Each text comes from
 * an Rc UI string with the counts filled in, and is converted to the system code page by
 * platform::fromUnicode.
 */
#include "catalogue/MirrorStatus.h"

#include "platform/CodePage.h"
#include "texts/Rc.h"

namespace mirrorstatus {

namespace {

// Under a minute, the seconds are shown. Otherwise the minutes are rounded up, so 61 seconds gives
// (61 + 59) / 60 = 2 minutes, and from 60 minutes on the text shows hours and remaining minutes:
// 3601 seconds gives 61 minutes, so 1 and 1.
QString timeLeft(std::chrono::seconds left) {
    const qint64 seconds = left.count();
    if (seconds < 60)
        return Rc::ui(Rc::MirrorSecondsLeft()).arg(seconds);
    // Rounded up: "about 1 minute left" for 61 seconds would promise too much.
    const qint64 minutes = (seconds + 59) / 60;
    if (minutes < 60)
        return Rc::ui(Rc::MirrorMinutesLeft()).arg(minutes);
    return Rc::ui(Rc::MirrorHoursLeft()).arg(minutes / 60).arg(minutes % 60);
}

} // namespace

QByteArray progressText(const MirrorProgress& progress) {
    QString text = Rc::ui(Rc::MirrorProgress())
                       .arg(progress.categoriesDone)
                       .arg(progress.categoriesKnown)
                       .arg(progress.booksFound);
    // The estimate is appended only while categories remain to visit, so a finished count never
    // shows a time left.
    if (progress.timeLeft && progress.categoriesDone < progress.categoriesKnown)
        text += timeLeft(*progress.timeLeft);
    return platform::fromUnicode(text);
}

QByteArray endText(CatalogueMirror::Outcome outcome, const MirrorProgress& progress,
                   const QString& message) {
    switch (outcome) {
    case CatalogueMirror::Outcome::Completed:
        return platform::fromUnicode(
            Rc::ui(Rc::MirrorCompleted()).arg(progress.categoriesDone).arg(progress.booksFound));
    case CatalogueMirror::Outcome::Stopped:
        return platform::fromUnicode(Rc::ui(Rc::MirrorStopped())
                                         .arg(progress.categoriesDone)
                                         .arg(progress.categoriesKnown)
                                         .arg(progress.booksFound));
    case CatalogueMirror::Outcome::Failed:
        break;
    }
    // Failed, like any outcome the switch does not return for, ends here with the failure's
    // message.
    return platform::fromUnicode(Rc::ui(Rc::MirrorFailed()).arg(message));
}

} // namespace mirrorstatus
