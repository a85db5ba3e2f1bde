/*
 * Lists a folder's entries in one pass and reports for each whether it is a regular file, never
 * following links. On Unix it reads with readdir, taking the type from d_type and asking fstatat
 * relative to the open directory only when the file system leaves it unknown. Elsewhere
 * std::filesystem's directory iterator does the same with symlink_status. Both return false when
 * opening or a later read fails, after the entries read so far have been visited.
 */
#include "platform/FolderEntries.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#else
#include <filesystem>
#include <system_error>
#endif

namespace platform {

#ifdef Q_OS_UNIX

namespace {

// As QFile::decodeName, which takes names as UTF-8 here (decomposed on macOS), without a text
// converter per call: a book folder holds thousands of names.
QString decodedName(const char* name) {
#ifdef Q_OS_DARWIN
    return QFile::decodeName(name);
#else
    return QString::fromUtf8(name);
#endif
}

} // namespace

bool forEachEntry(const QString& folder,
                  const std::function<void(const QString& name, bool regularFile)>& visit) {
    DIR* const dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    bool whole = true;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno, cleared before each
        // call, tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            whole = errno == 0;
            break;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        bool regular = false;
#ifdef _DIRENT_HAVE_D_TYPE
        if (entry->d_type != DT_UNKNOWN) {
            regular = entry->d_type == DT_REG;
        } else
#endif
        {
            // AT_SYMLINK_NOFOLLOW makes a link count as not regular, as a d_type of DT_LNK does.
            struct stat status;
            regular = ::fstatat(::dirfd(dir), name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(status.st_mode);
        }
        visit(decodedName(name), regular);
    }
    ::closedir(dir);
    return whole;
}

#else

bool forEachEntry(const QString& folder,
                  const std::function<void(const QString& name, bool regularFile)>& visit) {
    namespace fs = std::filesystem;
    std::error_code failed;
    // Building and advancing the iterator with an error_code keeps a failure from throwing; the
    // loop stops at the first failure, and its state is the result.
    for (fs::directory_iterator it(QFileInfo(folder).filesystemFilePath(), failed), end;
         !failed && it != end; it.increment(failed)) {
        // An entry whose type cannot be told is reported as not regular, without ending the
        // listing.
        std::error_code typeFailed;
        const bool regular = it->symlink_status(typeFailed).type() == fs::file_type::regular;
        visit(QString::fromStdU16String(it->path().filename().u16string()), regular);
    }
    return !failed;
}

#endif

} // namespace platform
