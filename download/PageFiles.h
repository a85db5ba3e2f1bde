#pragma once

#include <QString>
#include <QtGlobal>

// The page files in a book folder: every entry whose name ends in ".qvt" in any letter case,
// whatever its kind; 0 when the folder does not exist or cannot be read.
quint32 countPageFiles(const QString& folder);
