#include "download/BookFolderLock.h"

#include "download/BookFolderFiles.h"
#include "platform/Error.h"

#include <QDir>
#include <QFileInfo>

BookFolderLock::BookFolderLock(const QString& folder)
    : lock_(QDir(folder).filePath(FileName)) {
    // A job runs for hours: only a holder that no longer runs makes a lock stale, never its age.
    lock_.setStaleLockTime(0);
    const QString path = QDir(folder).filePath(FileName);
    bool locked = lock_.tryLock(0);
    // A link under the lock's name was never a lock of ours.
    if (!locked && QFileInfo(path).isSymLink() && bookfiles::removeEntry(path))
        locked = lock_.tryLock(0);
    if (locked)
        return;
    const QString shownFolder = QDir::toNativeSeparators(folder);
    qint64 pid = 0;
    QString host;
    QString program;
    if (lock_.error() == QLockFile::LockFailedError && lock_.getLockInfo(&pid, &host, &program))
        throw qvt::Error(QStringLiteral("此书正由另一个程序下载（%1，进程 %2）：%3")
                             .arg(program.isEmpty() ? QStringLiteral("?") : program)
                             .arg(pid)
                             .arg(shownFolder),
                         "EInOutError");
    if (lock_.error() == QLockFile::LockFailedError)
        throw qvt::Error(QStringLiteral("此书正由另一个程序下载：%1").arg(shownFolder),
                         "EInOutError");
    throw qvt::Error(QStringLiteral("无法锁定书籍文件夹 %1").arg(shownFolder), "EInOutError");
}

BookFolderLock::~BookFolderLock() = default;
