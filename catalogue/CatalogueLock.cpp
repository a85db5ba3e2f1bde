#include "catalogue/CatalogueLock.h"

#include "platform/Error.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace {

// A program that takes the lock writes who it is at once; a lock file that still names nobody
// after this long was left by a program that died before it could (a power cut right after
// creating it).
constexpr int NamelessLockStaleMs = 2000;

} // namespace

CatalogueLock::CatalogueLock(const QString& catalogueFile)
    : catalogueFile_(catalogueFile)
    , lockFileName_(catalogueFile + QStringLiteral(".lock"))
    , lock_(lockFileName_) {
    // The window holds the lock for its whole run: no age may make it look abandoned. A holder
    // that died is still recognised by its process.
    lock_.setStaleLockTime(0);
}

bool CatalogueLock::tryLock() {
    if (lock_.isLocked() || lock_.tryLock(0))
        return true;
    if (lock_.error() != QLockFile::LockFailedError || holder())
        return false;
    // A link is someone's on purpose: it is never removed.
    const QFileInfo left(lockFileName_);
    const QDateTime written = left.lastModified();
    if (left.isSymLink() || !written.isValid() ||
        qAbs(written.msecsTo(QDateTime::currentDateTime())) <= NamelessLockStaleMs)
        return false;
    // Taken over as any stale lock: QLockFile removes it only when no process has it locked.
    lock_.setStaleLockTime(NamelessLockStaleMs);
    const bool locked = lock_.tryLock(0);
    lock_.setStaleLockTime(0);
    return locked;
}

void CatalogueLock::lockForWriting() {
    if (!tryLock())
        throw qvt::Error(refusal() + QStringLiteral("; nothing was changed"));
}

std::optional<CatalogueLock::Holder> CatalogueLock::holder() const {
    if (lock_.error() != QLockFile::LockFailedError)
        return std::nullopt;
    Holder holder;
    if (!lock_.getLockInfo(&holder.pid, &holder.hostName, &holder.appName))
        return std::nullopt;
    return holder;
}

QString CatalogueLock::refusal() const {
    const QString catalogue = QDir::toNativeSeparators(catalogueFile_);
    const QString lockFile = QDir::toNativeSeparators(lockFileName_);
    switch (lock_.error()) {
    case QLockFile::NoError:
        return {};
    case QLockFile::LockFailedError:
        if (const std::optional<Holder> by = holder())
            return QStringLiteral("%1 is in use by %2 (process %3 on %4)")
                .arg(catalogue,
                     by->appName.isEmpty() ? QStringLiteral("another program") : by->appName)
                .arg(by->pid)
                .arg(by->hostName);
        return QStringLiteral("%1 is in use by another program (see %2)").arg(catalogue, lockFile);
    case QLockFile::PermissionError:
        return QStringLiteral("cannot create the lock file %1: permission denied").arg(lockFile);
    case QLockFile::UnknownError:
        break;
    }
    return QStringLiteral("cannot create the lock file %1").arg(lockFile);
}
