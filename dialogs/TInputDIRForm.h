#pragma once

#include <QDialog>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for a new book folder name when the one made from the title cannot be created. It
// returns Accepted only with a non-empty name; Rejected means the user gave up.
class TInputDIRForm final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TInputDIRForm)

public:
    explicit TInputDIRForm(QWidget* parent = nullptr);

    QString folderName() const;
    void setFolderName(const QString& name);

    // Shows the dialog with `proposed` in the field; the name typed, or nothing on cancel.
    std::optional<QString> askFolderName(const QString& proposed);

    // The caller puts the proposed name here before showing the dialog and reads it after.
    QLineEdit* EditDIR = nullptr;

private:
    void BBOKClick();

    QLabel* Label1 = nullptr;
    QPushButton* BBOK = nullptr;
    QPushButton* BBCancel = nullptr;
};
