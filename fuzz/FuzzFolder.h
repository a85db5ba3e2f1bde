#pragma once

#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

// A folder of this run's own, made once and removed when the run ends: targets that read a file
// write their input there, where no other run or user can swap it.
inline QString fuzzFolder() {
    static QTemporaryDir folder;
    if (!folder.isValid())
        std::abort();
    return folder.path();
}
