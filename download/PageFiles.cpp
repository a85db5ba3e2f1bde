#include "download/PageFiles.h"

#include <filesystem>
#include <system_error>

namespace {

// Whether the name ends in ".qvt" in any letter case; works on the platform's own name type.
template <typename Name> bool isPageFileName(const Name& name) {
    constexpr char suffix[] = ".qvt";
    constexpr std::size_t length = sizeof suffix - 1;
    if (name.size() < length)
        return false;
    for (std::size_t i = 0; i < length; ++i) {
        auto c = name[name.size() - length + i];
        if (c >= 'A' && c <= 'Z')
            c = c - 'A' + 'a';
        if (c != static_cast<decltype(c)>(suffix[i]))
            return false;
    }
    return true;
}

} // namespace

quint32 countPageFiles(const QString& folder) {
    namespace fs = std::filesystem;
    // One pass over the directory's entries, reading neither their kinds nor a list of names:
    // a folder of 50,000 pages is counted in a few milliseconds.
    std::error_code error;
    fs::directory_iterator entry(fs::path(folder.toStdU16String()), error);
    if (error)
        return 0;
    quint32 count = 0;
    for (const fs::directory_iterator end; entry != end; entry.increment(error)) {
        if (isPageFileName(entry->path().filename().native()))
            ++count;
        if (error)
            break;
    }
    return count;
}
