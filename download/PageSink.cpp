/*
 * A write-only QIODevice that keeps a page body in memory until commit writes it in one go, or
 * moves it to the file once it passes the memory bound. The flags spilled_, committed_ and failed_
 * decide where each write goes. The fingerprint is taken from held_ in one call, or fed piece by
 * piece to streamed_ once the body spills. create starts each page, and restart or commit follow
 * it.
 */
#include "download/PageSink.h"

#include "download/BookFolderFiles.h"
#include "platform/Error.h"

#include <QDir>

PageSink::PageSink(qint64 memoryBound)
    : memoryBound_(memoryBound) {}

PageSink::~PageSink() = default;

void PageSink::create(const QString& path) {
    close();
    // When the path is taken, the entry is removed and creation tried once more; any other failure
    // throws.
    if (!file_.create(path) &&
        !(file_.alreadyExists() && bookfiles::removeEntry(path) && file_.create(path)))
        throw qvt::Error(QStringLiteral("无法建立 %1：%2")
                             .arg(QDir::toNativeSeparators(path), file_.errorString()),
                         "EFCreateError");
    // Unbuffered, so every write reaches writeData at once and the memory bound sees every byte.
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    held_.resize(0);
    spilled_ = false;
    committed_ = false;
    length_ = 0;
    failed_ = false;
}

bool PageSink::restart() {
    held_.resize(0);
    committed_ = false;
    length_ = 0;
    failed_ = false;
    if (spilled_) {
        spilled_ = false;
        // Only a spilled body put bytes in the file before commit, so only then is the file
        // truncated.
        if (!file_.truncate())
            return fail();
    }
    return true;
}

bool PageSink::commit() {
    if (failed_ || !file_.isOpen())
        return false;
    if (committed_)
        return true;
    if (!held_.isEmpty() && !file_.writeAll(held_.constData(), held_.size()))
        return fail();
    committed_ = true;
    if (spilled_) {
        streamed_.add(held_);
        held_.resize(0);
    }
    // Otherwise the body stays held: its fingerprint is taken from it in one go.
    return true;
}

void PageSink::close() {
    file_.close();
    QIODevice::close();
}

QByteArray PageSink::fingerprint() const {
    const PageFingerprint::Text text = fingerprintText();
    return QByteArray(text.data(), qsizetype(text.size()));
}

PageFingerprint::Text PageSink::fingerprintText() const {
    // A held body is hashed whole at once; a spilled one was fed to streamed_ as it came.
    return spilled_ ? streamed_.text() : PageFingerprint::textOfReceived(held_);
}

qint64 PageSink::readData(char*, qint64) {
    return -1;
}

qint64 PageSink::writeData(const char* data, qint64 length) {
    // After a failure or a commit every further write is refused with -1.
    if (failed_ || committed_)
        return -1;
    // With the default bound of 1,048,576 bytes, 1,000,000 held bytes and a 100,000-byte piece
    // make 1,100,000: the held bytes are written and fingerprinted first, then the piece follows
    // them.
    if (!spilled_ && held_.size() + length > memoryBound_) {
        // Too large to keep: from here on the body goes to the file as it comes.
        streamed_.reset();
        streamed_.add(held_);
        if (!file_.writeAll(held_.constData(), held_.size())) {
            fail();
            return -1;
        }
        held_.resize(0);
        spilled_ = true;
    }
    if (spilled_) {
        if (!file_.writeAll(data, length)) {
            fail();
            return -1;
        }
        streamed_.add(QByteArrayView(data, length));
    } else {
        held_.append(data, length);
    }
    length_ += length;
    return length;
}

bool PageSink::fail() {
    failed_ = true;
    setErrorString(file_.errorString());
    return false;
}
