/*
 * Declares the about dialog. The pointers point to children that the constructor creates and
 * parents to the dialog, which deletes them.
 */
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class TZQHyperLinkLabel;
class TZQVersionLabel;

// The program's name, version and addresses.
class TAboutBox final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TAboutBox)

public:
    explicit TAboutBox(QWidget* parent = nullptr);

    // Static, so the addresses can be read without creating a dialog.
    static QString homePage();
    static QString supportAddress();

private:
    QLabel* ProgramIcon = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* StaticText4 = nullptr;
    TZQVersionLabel* ZQVersionLabel1 = nullptr;
    TZQHyperLinkLabel* ZQHyperLinkLabel1 = nullptr;
    TZQHyperLinkLabel* ZQHyperLinkLabel2 = nullptr;
    QPushButton* OKButton = nullptr;
};
