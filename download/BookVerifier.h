#pragma once

#include "download/BookManifest.h"

#include <QString>
#include <QStringList>

#include <functional>

// What a check of a book folder found. Page lists hold file names, in the book's order.
struct BookVerdict {
    QString address;         // the first-page address of .qvtbook; empty when unrecorded
    QString bookInfoProblem; // why bookinfo.txt gives no page list; empty when it does
    bookmanifest::Loaded::Status manifest = bookmanifest::Loaded::Status::Absent;
    QString manifestProblem; // why the manifest is unusable
    int damagedLines = 0;    // lines of the manifest that fail their checksum
    quint32 pages = 0;       // of the book
    quint32 intact = 0;      // present, of the recorded size and fingerprint
    QStringList missing;
    QStringList changed;     // another length or other bytes than recorded, or not a file at all
    QStringList cut;         // shorter than recorded
    QStringList extra;       // page files the book does not list
    QStringList notRecorded; // stored before pages were recorded: present, but unchecked
    QStringList setAside;    // damaged entries moved aside, under their new names
    bool interrupted = false;

    // Nothing missing, changed, cut or extra, a page list and a manifest that can be trusted.
    // Pages not recorded do not count against it.
    bool whole() const;
    // Pages to fetch again to make the book whole.
    qsizetype damagedPages() const { return missing.size() + changed.size() + cut.size(); }
};

// Checks a book folder against its manifest, reading every recorded page once, and on demand
// sets aside what is damaged so that a download fetches exactly those pages again. Holds the
// folder's lock meanwhile: a book being downloaded is never checked.
class BookVerifier final {
public:
    using Progress = std::function<void(quint32 checked, quint32 pages)>;
    using StopRequested = std::function<bool()>;

    explicit BookVerifier(QString folder);

    // Called after each page; may be called on any thread the check runs on.
    void setProgress(Progress progress) { progress_ = std::move(progress); }
    // Asked after each page; true ends the check, interrupted.
    void setStopRequested(StopRequested stop) { stop_ = std::move(stop); }

    // Throws qvt::Error when the folder is no folder or another program downloads into it.
    // setAsideDamage: damaged pages, extra page files and an unusable manifest are renamed
    // (".damaged"), never deleted, and the manifest is written whole again.
    BookVerdict run(bool setAsideDamage = false);

private:
    void check(BookVerdict& verdict);
    void setAside(BookVerdict& verdict);

    const QString folder_;
    Progress progress_;
    StopRequested stop_;
};
