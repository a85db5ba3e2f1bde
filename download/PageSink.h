#pragma once

#include "download/PageFingerprint.h"
#include "platform/NewFile.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <optional>

// Where a page's body goes while it arrives: kept in memory and written to the page's file in
// one write once the answer is known to be the page (commit), so a page costs one write
// rather than one per piece the connection hands over, and an answer that is refused never
// reaches the disk. A body larger than the memory bound goes to the file as it comes. The
// fingerprint of the body is taken on the way. One sink serves a connection's pages one after
// another and keeps its memory from one to the next.
class PageSink final : public QIODevice {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PageSink)

public:
    // Large enough for a page of a scanned book; 40 connections hold at most 40 times this.
    static constexpr qint64 DefaultMemoryBound = 1024 * 1024;

    explicit PageSink(qint64 memoryBound = DefaultMemoryBound);
    ~PageSink() override;

    // The empty file of the next page, whatever stood at path: a link there is removed, never
    // followed. Throws qvt::Error.
    void create(const QString& path);
    // Empties the file and the body, for the page to be received again.
    bool restart();
    // Writes the rest of the body into the file: true when all of it is there.
    bool commit();
    // Closes the file; what was not committed is not written.
    void close() override;

    // A write into the file failed (errorString says why); the file does not hold the body.
    bool failed() const { return failed_; }
    qint64 length() const { return length_; }
    // Of the body received since the start or the last restart; complete once committed.
    QByteArray fingerprint() const;
    PageFingerprint::Text fingerprintText() const;

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxLength) override;
    qint64 writeData(const char* data, qint64 length) override;

private:
    bool spill(const char* data, qint64 length);
    bool fail();

    const qint64 memoryBound_;
    platform::NewFile file_;
    QByteArray held_; // received, not yet in the file
    bool spilled_ = false;
    bool committed_ = false;
    PageFingerprint streamed_; // of the body once it goes to the file as it comes
    qint64 length_ = 0;
    bool failed_ = false;
};
