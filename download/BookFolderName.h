#pragma once

#include <QString>

// Which names the engine may create as a book folder directly inside DestDIR.
namespace bookfolder {

// A name that stays a single folder directly inside DestDIR on every platform: no separator,
// no ".", "..", absolute or drive-relative path, no control character. The empty name is the
// destination folder itself.
bool staysInside(const QString& name);

// A name Windows gives another meaning: a device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9, also with an extension) or one ending in a dot or a blank, which Windows drops, so
// "..." would name DestDIR itself.
bool reservedOnWindows(const QString& name);

// staysInside, and on Windows not reservedOnWindows.
bool usable(const QString& name);

} // namespace bookfolder
