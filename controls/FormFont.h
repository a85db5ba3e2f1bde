#pragma once

#include <QFont>

// The forms' font: "宋体" at 12 pixels, falling back to another CJK face where it is missing.
QFont formFont();
