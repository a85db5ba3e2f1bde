#pragma once

#include "download/BookManifest.h"

#include <QFile>
#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

// Keeps the manifest of one book folder while its pages are stored: written whole at the start
// (an unusable one set aside first, never deleted), then one line appended per page, so a
// crash at any moment leaves it whole up to its last complete line, and written whole again
// when the book is complete. The caller holds the folder's lock. record and compact may be
// called from any thread.
class ManifestWriter final {
public:
    explicit ManifestWriter(QString folder);
    ~ManifestWriter();
    ManifestWriter(const ManifestWriter&) = delete;
    ManifestWriter& operator=(const ManifestWriter&) = delete;

    // Throws qvt::Error when the manifest cannot be written; nothing is recorded then.
    void open();
    // A write that fails ends the recording: what stands in the file stays whole.
    void record(const bookmanifest::PageRecord& page);
    // Throws qvt::Error when it cannot be written; the appended lines stay valid then.
    void compact();

private:
    void writeWhole();

    const QString folder_;
    std::mutex mutex_;
    QHash<QString, bookmanifest::PageRecord> pages_;
    std::unique_ptr<QFile> file_; // open for appending; none once recording has ended
    qint64 written_ = 0;
};
