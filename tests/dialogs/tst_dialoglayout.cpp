// Every dialog built with layouts keeps its designed size as the least it takes, and at a larger
// font still shows each control whole, inside its group and apart from the others.

#include "catalogue/TLocalSearchForm.h"
#include "dialogs/TAboutBox.h"
#include "dialogs/TInputDIRForm.h"
#include "download/TDirectDownloadForm.h"
#include "settings/CredentialStore.h"
#include "settings/SettingsStore.h"
#include "settings/TOptionForm.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QStyleOptionGroupBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Controls that show something of their own; the editor inside a spin or combo box belongs to it.
bool isControl(const QWidget* widget) {
    // A line edit inside a spin or combo box is left out, so such a box is checked once as a
    // whole.
    if (qobject_cast<const QLineEdit*>(widget))
        return !qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()) &&
               !qobject_cast<const QComboBox*>(widget->parentWidget());
    return qobject_cast<const QLabel*>(widget) || qobject_cast<const QAbstractButton*>(widget) ||
           qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget);
}

// Positions are mapped into the dialog's coordinates, so controls in different groups or pages can
// be compared directly.
QRect rectIn(const QWidget* widget, const QWidget* ancestor) {
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

// Unnamed widgets fall back to their text property, so a fault message still tells which control
// it is.
QString nameOf(const QWidget* widget) {
    const QString name = widget->objectName();
    return QString::fromLatin1(widget->metaObject()->className()) + u' ' +
           (name.isEmpty() ? widget->property("text").toString() : name);
}

// Empty when the visible controls are whole, inside their group's frame and apart.
QStringList layoutFaults(QDialog& dialog) {
    QStringList faults;
    QList<QWidget*> controls;
    // Widgets on tab pages not shown are hidden and skipped, so one call checks only the current
    // page; the caller steps through the pages.
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&dialog) || !isControl(widget))
            continue;
        controls << widget;
        // A control smaller than its minimumSizeHint in either direction cannot show its content
        // whole.
        const QSize needed = widget->minimumSizeHint();
        if (widget->width() < needed.width() || widget->height() < needed.height())
            faults << nameOf(widget) + QStringLiteral(" is cut");
        // A word-wrapping label can meet its minimum size yet still be too short for its text at
        // its actual width, so heightForWidth is compared as well.
        if (auto* label = qobject_cast<QLabel*>(widget);
            label && label->wordWrap() && label->height() < label->heightForWidth(label->width()))
            faults << nameOf(widget) + QStringLiteral(" is cut");
        if (!dialog.rect().contains(rectIn(widget, &dialog)))
            faults << nameOf(widget) + QStringLiteral(" leaves the dialog");
    }
    // The content rectangle is taken from the group's style, filled as for painting, so the check
    // follows whatever frame and title height that style draws.
    for (QGroupBox* group : dialog.findChildren<QGroupBox*>()) {
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect inside = group->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                            QStyle::SC_GroupBoxContents, group);
        // Only direct children of the group are checked, since both the rectangle and geometry()
        // are in the group's coordinates.
        for (QWidget* control : controls)
            if (control->parentWidget() == group && !inside.contains(control->geometry()))
                faults << nameOf(control) + QStringLiteral(" overlaps the frame of ") +
                              group->title();
    }
    // Each pair is compared once; pairs where one control contains the other are skipped, as a
    // child always lies inside its parent.
    for (qsizetype i = 0; i < controls.size(); ++i)
        for (qsizetype j = i + 1; j < controls.size(); ++j)
            if (!controls[i]->isAncestorOf(controls[j]) &&
                !controls[j]->isAncestorOf(controls[i]) &&
                rectIn(controls[i], &dialog).intersects(rectIn(controls[j], &dialog)))
                faults << nameOf(controls[i]) + QStringLiteral(" overlaps ") + nameOf(controls[j]);
    return faults;
}

} // namespace

class TestDialogLayout : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void nothingOverlaps_data();
    void nothingOverlaps();

private:
    QTemporaryDir settingsDir_;
    MemoryCredentialStore credentials_;
    std::unique_ptr<SettingsStore> store_;
};

void TestDialogLayout::initTestCase() {
    // INI-format user-scope settings go to the temporary folder for the whole run.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir_.path());
    // One store serves every row and is passed to each factory.
    store_ = std::make_unique<SettingsStore>(credentials_);
}

using DialogFactory = std::function<std::unique_ptr<QDialog>(SettingsStore&)>;
// Declaring the metatype lets a factory be stored in a QTest data column.
Q_DECLARE_METATYPE(DialogFactory)

void TestDialogLayout::nothingOverlaps_data() {
    // Each row builds its dialog fresh, so the large-font row's font change never reaches another
    // row.
    QTest::addColumn<DialogFactory>("make");
    QTest::addColumn<QSize>("designed");
    // An empty QSize is -1 by -1, so the direct download dialog passes any size check and is
    // checked for layout only.
    const QList<std::tuple<const char*, DialogFactory, QSize>> dialogs = {
        {"local search", [](SettingsStore&) { return std::make_unique<TLocalSearchForm>(); },
         QSize(340, 177)},
        {"options", [](SettingsStore& store) { return std::make_unique<TOptionForm>(store); },
         QSize(437, 220)},
        {"direct download", [](SettingsStore&) { return std::make_unique<TDirectDownloadForm>(); },
         QSize()},
        {"folder name", [](SettingsStore&) { return std::make_unique<TInputDIRForm>(); },
         QSize(342, 136)},
        {"about", [](SettingsStore&) { return std::make_unique<TAboutBox>(); }, QSize(365, 301)},
    };
    // Each dialog gets two rows; only the data tag tells nothingOverlaps to double the font.
    for (const auto& [name, make, designed] : dialogs) {
        QTest::addRow("%s", name) << make << designed;
        QTest::addRow("%s, large font", name) << make << designed;
    }
}

void TestDialogLayout::nothingOverlaps() {
    QFETCH(DialogFactory, make);
    QFETCH(QSize, designed);
    const std::unique_ptr<QDialog> dialog = make(*store_);
    if (QString::fromLatin1(QTest::currentDataTag()).endsWith(QStringLiteral("large font"))) {
        QFont font = dialog->font();
        font.setPixelSize(font.pixelSize() * 2);
        dialog->setFont(font);
    }
    dialog->show();
    // Sizes are read only after the window is exposed and pending events, including layout
    // requests, have been handled.
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
    QCoreApplication::processEvents();

    // Layouts may grow a dialog beyond its designed size but must never leave it smaller.
    QVERIFY(dialog->width() >= designed.width() && dialog->height() >= designed.height());
    // Each page of a page control is looked at in turn.
    auto* pages = dialog->findChild<QTabWidget*>();
    // With no tab widget the loop runs once, over the dialog as it is.
    for (int page = 0; page < (pages ? pages->count() : 1); ++page) {
        if (pages)
            pages->setCurrentIndex(page);
        // Events are processed after switching pages so the new page's layout is applied before it
        // is checked.
        QCoreApplication::processEvents();
        const QStringList faults = layoutFaults(*dialog);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
    }
}

QTEST_MAIN(TestDialogLayout)
#include "tst_dialoglayout.moc"
