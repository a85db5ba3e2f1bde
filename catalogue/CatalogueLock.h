#pragma once

#include <QLockFile>
#include <QString>

#include <optional>

// Keeps two programs from writing one catalogue file at the same time: a lock file beside it
// (the catalogue's name followed by ".lock"), held from a successful tryLock() until this
// object goes. Readers do not take it.
class CatalogueLock final {
public:
    explicit CatalogueLock(const QString& catalogueFile);
    CatalogueLock(const CatalogueLock&) = delete;
    CatalogueLock& operator=(const CatalogueLock&) = delete;

    // False when another program holds the lock or the lock file cannot be made. A lock left
    // by a program that is no longer running on this machine is taken over, and so is a lock
    // file that names no program (empty or garbled) once it is a few seconds old.
    bool tryLock();

    struct Holder {
        qint64 pid = 0;
        QString hostName;
        QString appName;
    };
    // Who holds the lock, after tryLock() failed because another program does.
    std::optional<Holder> holder() const;
    QLockFile::LockError error() const { return lock_.error(); }
    QString lockFileName() const { return lockFileName_; }

    // Why tryLock() failed, as one English sentence for the command line.
    QString refusal() const;
    // tryLock() for a command that changes nothing without the lock: throws qvt::Error with
    // refusal() when it fails.
    void lockForWriting();

private:
    QString catalogueFile_;
    QString lockFileName_;
    QLockFile lock_;
};
