#pragma once

#include <QString>

namespace platform {

// A folder held open while many of its files are read (see ReadFile): each is then opened by its
// name alone, without the folder's path being walked again, and in the folder first opened even
// when a link is put in its place meanwhile. Where it cannot be held open, its files are opened
// by their paths.
class OpenFolder final {
public:
    explicit OpenFolder(const QString& path);
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    const QString& path() const { return path_; }
    // The system's handle of the folder; -1 where there is none (not Unix, or it failed).
    int handle() const { return handle_; }

private:
    QString path_;
    int handle_ = -1;
};

} // namespace platform
