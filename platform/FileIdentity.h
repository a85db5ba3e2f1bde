#pragma once

#include <QString>
#include <QtGlobal>

namespace platform {

// Which file a path leads to, links followed: two paths lead to one file exactly when their
// identities are equal (while that file exists).
struct FileIdentity {
    quint64 volume = 0;
    quint64 file = 0;
    bool operator==(const FileIdentity&) const = default;
};

// What a path leads to at the moment of asking.
struct PathTarget {
    enum class Kind {
        // Nothing at all under that name, not even a link.
        Missing,
        File,
        // A name that exists but leads to no file that can be reached: a link whose target is
        // missing, a folder on the way that may not be searched, a loop of links.
        Unreachable,
    };
    Kind kind = Kind::Missing;
    FileIdentity identity; // for File
    QString reason;        // for Unreachable: the system's words
};

PathTarget examinePath(const QString& path);

} // namespace platform
