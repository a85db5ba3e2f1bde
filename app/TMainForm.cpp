#include "app/TMainForm.h"

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent)
{
}

TMainForm::~TMainForm() = default;
