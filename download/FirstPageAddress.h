#pragma once

#include <QString>

// A book's first-page address: it starts with "http://" or "https://" and ends with the first
// text page's name "T00001_00.QVT", all in any letter case.
bool isFirstPageAddress(const QString& address);
