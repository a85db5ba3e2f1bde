#pragma once

#include <QLatin1StringView>
#include <QLockFile>
#include <QString>

// One book folder, one writer: the lock in the folder, held for a whole job by whoever runs the
// engine, the window or qvtdl, so two jobs never write the same ".tmp" files.
class BookFolderLock final {
    Q_DISABLE_COPY_MOVE(BookFolderLock)

public:
    // Hidden, and never taken for a page (no "*.qvt").
    static constexpr QLatin1StringView FileName{".qvtlock"};

    // Takes the lock of folder at once, or throws qvt::Error saying which program holds it.
    // A lock left by a process that no longer runs is taken over.
    explicit BookFolderLock(const QString& folder);
    ~BookFolderLock();

private:
    QLockFile lock_;
};
