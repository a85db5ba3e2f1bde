#pragma once

#include <QLatin1StringView>
#include <QString>

#include <system_error>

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

// The file in a book folder that records which book it holds: the book's first-page address.
inline constexpr QLatin1StringView RecordFileName(".qvtbook");

enum class Holder {
    None,        // no folder under that name
    Unrecorded,  // a folder without a record, as older versions made them
    ThisBook,    // recorded for the address asked about
    AnotherBook, // recorded for another address, or a record that cannot be read
};
Holder holderOf(const QString& folder, const QString& address);

// The folder name, inside destDir, for the book at address: the title, unless that folder holds
// another book; then the title followed by the author, then by a number, whichever first is
// free, unrecorded or already this book's. A title that is not usable is returned as it is.
// Only reads the disk: the engine uses it to place a book, the download list to find one.
QString folderFor(const QString& destDir, const QString& title, const QString& author,
                  const QString& address);

// Whether a failure to create a folder whose parent exists lies in the folder's name (another
// name may succeed) rather than in the disk, its rights or its space.
bool nameRefused(std::error_code failure);

} // namespace bookfolder
