#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

class QFile;

namespace platform {

// A file made anew for writing, through the system's own calls: opening and writing it asks
// nothing about the file (Qt asks its status before the first write of every file), which
// counts when a file is written per page. Created exclusively, so no link standing under the
// name is followed.
class NewFile final {
public:
    NewFile();
    ~NewFile();
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Closes any file held first. False when the file cannot be made; alreadyExists() then
    // says whether something stands under the name.
    bool create(const QString& path);
    bool isOpen() const;
    bool alreadyExists() const { return exists_; }
    // Every byte or false: a short write (a full disk) is a failure, not a smaller file.
    bool writeAll(const char* data, qint64 length);
    // Empties the file and writes from its start again.
    bool truncate();
    void close();
    // Why the last call failed, in the system's words.
    QString errorString() const { return error_; }

    // Gives the entry at `from` the name `to`, replacing whatever stands there (a link itself,
    // never its target). False with why in `error` when it cannot. Called once a page: the
    // names go to the system as they are, without being taken apart into components.
    static bool moveOver(const QString& from, const QString& to, QString& error);

private:
#ifdef Q_OS_UNIX
    int fd_ = -1;
#else
    std::unique_ptr<QFile> file_;
#endif
    bool exists_ = false;
    QString error_;
};

} // namespace platform
