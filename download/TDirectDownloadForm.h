#pragma once

#include <QDialog>
#include <QString>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Asks for the title and the first-page address of a book to download without a catalogue
// record. The fields keep what was typed from one use to the next.
class TDirectDownloadForm final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TDirectDownloadForm)

public:
    explicit TDirectDownloadForm(QWidget* parent = nullptr);

    // The fields as they were when "开始下载" was last pressed.
    QString BookName;
    QString FirstAddress;

    QGroupBox* GroupBox1;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* EditBookName;
    QLineEdit* EditFirstAddress;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;

    // Accepts only a title and an address of the form "http://…T00001_00.QVT" or "https://…" (any
    // case); otherwise warns and stays open.
    void BitBtn1Click();
    void BitBtn2Click();

    // Whether address names a book's first page; the engine cuts its last 13 characters off.
};
