/*
 * Builds a dialog that asks for a book's title and its first-page address, and accepts it only
 * when both are filled and the address passes isFirstPageAddress. The widgets are children of the
 * dialog or its group box, so Qt deletes them with it. The caller reads BookName and FirstAddress
 * once the dialog is accepted.
 */
#include "download/TDirectDownloadForm.h"

#include "download/FirstPageAddress.h"

#include "platform/MessageBox.h"
#include "texts/Rc.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TDirectDownloadForm::TDirectDownloadForm(QWidget* parent)
    : QDialog(parent)
    , GroupBox1(new QGroupBox(QStringLiteral("书籍信息"), this))
    , Label1(new QLabel(QStringLiteral("书名："), GroupBox1))
    , Label2(new QLabel(QStringLiteral("首页地址："), GroupBox1))
    , EditBookName(new QLineEdit(GroupBox1))
    , EditFirstAddress(new QLineEdit(QStringLiteral("http://"), GroupBox1))
    , BitBtn1(new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton),
                              QStringLiteral("开始下载"), this))
    , BitBtn2(new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                              QStringLiteral("返回"), this)) {
    setWindowTitle(QStringLiteral("这里您可以直接下载书籍"));
    setObjectName(QStringLiteral("DirectDownloadForm"));
    // Object names let findChild or a style sheet reach each widget.
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    EditBookName->setObjectName(QStringLiteral("EditBookName"));
    EditFirstAddress->setObjectName(QStringLiteral("EditFirstAddress"));
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    Label1->setBuddy(EditBookName);
    Label2->setBuddy(EditFirstAddress);
    EditFirstAddress->setMinimumWidth(360);

    auto* fields = new QGridLayout(GroupBox1);
    fields->addWidget(Label1, 0, 0);
    fields->addWidget(EditBookName, 0, 1);
    fields->addWidget(Label2, 1, 0);
    fields->addWidget(EditFirstAddress, 1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1);
    buttons->addWidget(BitBtn2);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(GroupBox1);
    layout->addLayout(buttons);

    // Return in either field presses the start button, so it goes through the same checks.
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &TDirectDownloadForm::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TDirectDownloadForm::BitBtn2Click);
}

void TDirectDownloadForm::BitBtn1Click() {
    // The fields are copied before they are checked, so BookName and FirstAddress hold what was
    // typed even when a warning keeps the dialog open.
    BookName = EditBookName->text();
    FirstAddress = EditFirstAddress->text();
    if (FirstAddress.isEmpty() || BookName.isEmpty()) {
        platform::showMessage(platform::MessageKind::Warning, Rc::ui(Rc::StrDLNULLWarning()));
        return;
    }
    if (!isFirstPageAddress(FirstAddress)) {
        platform::showMessage(platform::MessageKind::Warning, Rc::ui(Rc::StrDLHTTPError()));
        return;
    }
    accept();
}

void TDirectDownloadForm::BitBtn2Click() {
    // Closes the dialog as rejected; BookName and FirstAddress keep the values from the last press
    // of the start button.
    reject();
}
