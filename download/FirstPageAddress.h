#pragma once

#include <QString>

// A book's first-page address: it starts with "http://" and ends with the first text page's
// name "T00001_00.QVT", both in any letter case.
bool isFirstPageAddress(const QString& address);
