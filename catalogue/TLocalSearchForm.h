#pragma once

#include <QDialog>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the title and author texts of a local search and how they must match. Keeps what was
// typed from one search to the next.
class TLocalSearchForm final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TLocalSearchForm)

public:
    explicit TLocalSearchForm(QWidget* parent = nullptr);

    QString BookName() const { return FBookName; }
    QString Author() const { return FAuthor; }
    int Method() const;

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;
    QComboBox* CBMethod;
    QLineEdit* EditBookName;
    QLineEdit* EditAuthor;
    QPushButton* BBOK;
    QPushButton* BBCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BBOKClick();
    void BBCancelClick();

    QString FBookName;
    QString FAuthor;
};
