#include "catalogue/TLocalSearchForm.h"

#include "catalogue/LocalSearch.h"
#include "controls/FormFont.h"
#include "platform/MessageBox.h"
#include "texts/Rc.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

TLocalSearchForm::TLocalSearchForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("本地数据库搜索"));
    setFixedSize(340, 177);
    setFont(formFont());

    BBOK = new QPushButton(QStringLiteral("确定"), this);
    BBOK->setGeometry(64, 144, 75, 25);
    BBOK->setAutoDefault(false);
    BBCancel = new QPushButton(QStringLiteral("取消"), this);
    BBCancel->setGeometry(200, 144, 75, 25);
    BBCancel->setAutoDefault(false);

    GroupBox1 = new QGroupBox(QStringLiteral("搜寻信息"), this);
    GroupBox1->setGeometry(16, 16, 313, 113);
    Label3 = new QLabel(QStringLiteral("方法:"), GroupBox1);
    Label3->move(32, 22);
    CBMethod = new QComboBox(GroupBox1);
    CBMethod->setGeometry(104, 16, 193, 20);
    CBMethod->addItems({QStringLiteral("前端匹配"), QStringLiteral("任意字符串匹配")});
    CBMethod->setCurrentIndex(0);
    Label1 = new QLabel(QStringLiteral("书名:"), GroupBox1);
    Label1->move(32, 48);
    EditBookName = new QLineEdit(GroupBox1);
    EditBookName->setGeometry(104, 48, 193, 20);
    Label2 = new QLabel(QStringLiteral("作者:"), GroupBox1);
    Label2->move(32, 80);
    EditAuthor = new QLineEdit(GroupBox1);
    EditAuthor->setGeometry(104, 80, 193, 20);

    setTabOrder(BBOK, BBCancel);
    setTabOrder(BBCancel, EditBookName);
    setTabOrder(EditBookName, EditAuthor);
    setTabOrder(EditAuthor, CBMethod);
    BBOK->setFocus();

    connect(BBOK, &QPushButton::clicked, this, &TLocalSearchForm::BBOKClick);
    connect(BBCancel, &QPushButton::clicked, this, &TLocalSearchForm::BBCancelClick);
}

int TLocalSearchForm::Method() const {
    return CBMethod->currentIndex();
}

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
