/*
 * Builds a fixed-size dialog with a word-wrapped prompt, a name field and OK and Cancel buttons.
 * OK closes it only when the field holds text, and Cancel rejects. askFolderName fills the field,
 * runs the dialog modally and returns the typed text.
 */
#include "dialogs/TInputDIRForm.h"

#include "controls/DesignedSize.h"
#include "controls/FormFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

// With CustomizeWindowHint only the title is shown, so the title bar has no close button.
TInputDIRForm::TInputDIRForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("InputDIRForm"));
    setWindowTitle(QStringLiteral("请输入新的文件夹名字："));
    setFont(formFont());

    Label1 = new QLabel(
        QStringLiteral("由于WINDOWS文件夹命名限制，必须重新命名，请不要包含\\\\,\\/等非法字符:"),
        this);
    Label1->setObjectName(QStringLiteral("Label1"));
    // Plain text, so the backslashes and slashes in the caption show as written.
    Label1->setTextFormat(Qt::PlainText);
    // Wrapping makes the label's height depend on its width, which DesignedSize takes into
    // account.
    Label1->setWordWrap(true);
    QPalette purple = Label1->palette();
    purple.setColor(QPalette::WindowText, QColor(0x80, 0x00, 0x80));
    Label1->setPalette(purple);

    EditDIR = new QLineEdit(this);
    EditDIR->setObjectName(QStringLiteral("EditDIR"));
    Label1->setBuddy(EditDIR);

    // Neither button reacts to Enter: a name is confirmed only by clicking OK.
    BBOK = new QPushButton(QStringLiteral("OK"), this);
    BBOK->setObjectName(QStringLiteral("BBOK"));
    BBOK->setAutoDefault(false);
    BBCancel = new QPushButton(QStringLiteral("取消"), this);
    BBCancel->setObjectName(QStringLiteral("BBCancel"));
    BBCancel->setAutoDefault(false);
    for (QPushButton* button : {BBOK, BBCancel})
        button->setMinimumSize(82, 25);

    auto* buttons = new QHBoxLayout;
    // Pushes both buttons to the right.
    buttons->addStretch();
    buttons->addWidget(BBOK);
    buttons->addWidget(BBCancel);
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(16, 12, 16, 12);
    form->addWidget(Label1);
    form->addWidget(EditDIR);
    // Spare height goes between the field and the buttons.
    form->addStretch();
    form->addLayout(buttons);
    new DesignedSize(*this, QSize(342, 136), DesignedSize::Fixed);

    connect(BBOK, &QPushButton::clicked, this, &TInputDIRForm::BBOKClick);
    connect(BBCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TInputDIRForm::folderName() const {
    return EditDIR->text();
}

void TInputDIRForm::setFolderName(const QString& name) {
    EditDIR->setText(name);
}

std::optional<QString> TInputDIRForm::askFolderName(const QString& proposed) {
    setFolderName(proposed);
    if (exec() != QDialog::Accepted)
        return std::nullopt;
    return folderName();
}

void TInputDIRForm::BBOKClick() {
    // An empty field leaves the dialog open, but a name made only of spaces is accepted.
    if (!EditDIR->text().isEmpty())
        accept();
}
