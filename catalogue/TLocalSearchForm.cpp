/*
 * A fixed-size dialog asking for a title, an author and a match method. OK trims both texts and
 * closes the dialog only when at least one is left. It then stores them for BookName and Author,
 * so a cancelled or refused edit never changes what those return. Method hands back the combo's
 * index as is.
 */
#include "catalogue/TLocalSearchForm.h"

#include "catalogue/LocalSearch.h"
#include "controls/DesignedSize.h"
#include "controls/FormFont.h"
#include "platform/MessageBox.h"
#include "texts/Rc.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TLocalSearchForm::TLocalSearchForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("本地数据库搜索"));
    setFont(formFont());

    // As the default button, OK is pressed by Enter from any field.
    BBOK = new QPushButton(QStringLiteral("确定"), this);
    BBCancel = new QPushButton(QStringLiteral("取消"), this);
    // Enter confirms the search from any field.
    BBOK->setDefault(true);

    GroupBox1 = new QGroupBox(QStringLiteral("搜寻信息"), this);
    Label3 = new QLabel(QStringLiteral("方法:"), GroupBox1);
    CBMethod = new QComboBox(GroupBox1);
    // The item order gives the indexes 0 for prefix and 1 for anywhere, the values of
    // LocalSearch::Method that Method returns.
    CBMethod->addItems({QStringLiteral("前端匹配"), QStringLiteral("任意字符串匹配")});
    // Starting at 0 keeps Method from returning -1, QComboBox's index when nothing is chosen.
    CBMethod->setCurrentIndex(0);
    Label1 = new QLabel(QStringLiteral("书名:"), GroupBox1);
    EditBookName = new QLineEdit(GroupBox1);
    Label2 = new QLabel(QStringLiteral("作者:"), GroupBox1);
    EditAuthor = new QLineEdit(GroupBox1);
    Label3->setBuddy(CBMethod);
    Label1->setBuddy(EditBookName);
    Label2->setBuddy(EditAuthor);

    // The designed sizes are the least each control gets.
    for (QWidget* field : {static_cast<QWidget*>(CBMethod), static_cast<QWidget*>(EditBookName),
                           static_cast<QWidget*>(EditAuthor)})
        field->setMinimumWidth(193);
    for (QPushButton* button : {BBOK, BBCancel})
        button->setMinimumSize(75, 25);

    // Labels go in column 0; column 1 holds the fields and takes all extra width.
    auto* fields = new QGridLayout(GroupBox1);
    fields->setContentsMargins(16, 6, 16, 8);
    fields->setHorizontalSpacing(24);
    fields->addWidget(Label3, 0, 0);
    fields->addWidget(CBMethod, 0, 1);
    fields->addWidget(Label1, 1, 0);
    fields->addWidget(EditBookName, 1, 1);
    fields->addWidget(Label2, 2, 0);
    fields->addWidget(EditAuthor, 2, 1);
    fields->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    // The stretches 2, 3 and 2 keep the two buttons apart and centred as the row widens.
    buttons->addStretch(2);
    buttons->addWidget(BBOK);
    buttons->addStretch(3);
    buttons->addWidget(BBCancel);
    buttons->addStretch(2);

    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(16, 12, 12, 8);
    form->addWidget(GroupBox1);
    form->addLayout(buttons);
    new DesignedSize(*this, QSize(340, 177), DesignedSize::Fixed);

    // Tab goes from OK to Cancel, then title, author and method, not in the order the controls
    // appear on screen.
    setTabOrder(BBOK, BBCancel);
    setTabOrder(BBCancel, EditBookName);
    setTabOrder(EditBookName, EditAuthor);
    setTabOrder(EditAuthor, CBMethod);

    connect(BBOK, &QPushButton::clicked, this, &TLocalSearchForm::BBOKClick);
    connect(BBCancel, &QPushButton::clicked, this, &TLocalSearchForm::BBCancelClick);
}

int TLocalSearchForm::Method() const {
    return CBMethod->currentIndex();
}

// Both texts are checked after trimming, so blanks alone count as empty. In that case a message is
// shown and the dialog stays open.
void TLocalSearchForm::BBOKClick() {
    const QString bookName = trimBlanksAndControls(EditBookName->text());
    const QString author = trimBlanksAndControls(EditAuthor->text());
    if (bookName.isEmpty() && author.isEmpty()) {
        platform::showMessage(platform::MessageKind::Information, Rc::ui(Rc::LSError()));
        return;
    }
    FBookName = bookName;
    FAuthor = author;
    accept();
}

void TLocalSearchForm::BBCancelClick() {
    reject();
}

void TLocalSearchForm::showEvent(QShowEvent* event) {
    // The base handler runs first, so the focus is set on a window that is already showing.
    QDialog::showEvent(event);
    // Typing starts in the title at every opening, over what was typed last time.
    EditBookName->setFocus(Qt::OtherFocusReason);
    EditBookName->selectAll();
}
