#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class QFile;

namespace platform {
class OpenFolder;
}

namespace platform {

// A file read from its start to its end through the system's own calls: opening it asks
// nothing about the file (Qt asks its status twice), which counts when every page of a book is
// read. A link under the name is not followed.
class ReadFile final {
public:
    ReadFile();
    ~ReadFile();
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;

    // Closes any file held first.
    bool open(const QString& path);
    // The file of that name in folder.
    bool open(const OpenFolder& folder, const QString& name);
    // What the next bytes hold, at most length of them: 0 at the end, -1 on an error.
    qint64 read(char* data, qint64 length);
    void close();

private:
#ifdef Q_OS_UNIX
    int fd_ = -1;
#else
    std::unique_ptr<QFile> file_;
#endif
};

} // namespace platform
