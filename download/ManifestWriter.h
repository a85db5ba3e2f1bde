#pragma once

#include "download/BookManifest.h"

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

// Keeps the manifest of one book folder while its pages are stored: written whole at the start
// (an unusable one set aside first, never deleted), then one line per page, appended in batches
// of whole lines, so a crash at any moment leaves it whole up to its last complete line, and
// compacted when the book is complete. Lines not yet flushed are lost with the
// program: their pages are then found "not recorded", never damaged. The caller holds the
// folder's lock. Every member may be called from any thread.
class ManifestWriter final {
public:
    explicit ManifestWriter(QString folder);
    ~ManifestWriter();
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;

    // Throws qvt::Error when the manifest cannot be written; nothing is recorded then.
    void open();
    // Written with the lines before it once they fill a batch, or at the next flush. A write
    // that fails ends the recording: what stands in the file stays whole.
    void record(const bookmanifest::PageEntry& page);
    // Writes the lines recorded since the last batch; the caller flushes a few times a second
    // and before it lets go of the folder.
    void flush();
    // Writes the file whole when some of its lines were replaced by later ones (a page fetched
    // again) or the recording ended early; else writes what is pending. Throws qvt::Error when
    // it cannot be written; the appended lines stay valid then.
    void compact();

    // Lines written in one go at most; a page's line is about a hundred bytes.
    static constexpr qsizetype BatchBytes = 16 * 1024;

private:
    void writeWhole(const QHash<QString, bookmanifest::PageRecord>& pages);
    void writePending();

    const QString folder_;
    std::mutex mutex_;
    std::unique_ptr<QFile> file_; // open for appending; none once recording has ended
    // The manifest as it should stand: the file holds the first written_ bytes, the rest are
    // whole lines not written yet. Kept whole, so a compaction reads nothing back.
    QByteArray content_;
    qsizetype written_ = 0;
    // Hashes of the page names the file held when it was written whole, sorted: a page
    // recorded again since leaves a line to drop. The engine records a page once per start, so
    // the pages of a fresh book are looked up nowhere.
    std::vector<quint64> writtenNames_;
    bool recordedAgain_ = false;
};
