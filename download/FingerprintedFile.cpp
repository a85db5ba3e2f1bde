/*
 * Fingerprints bytes as they are written: a write at position 0 restarts the fingerprint, a write
 * at the end of the fingerprinted bytes extends it, and any other write spoils it until the next
 * write at 0.
 */
#include "download/FingerprintedFile.h"

FingerprintedFile::FingerprintedFile(const QString& name)
    : QFile(name) {}

FingerprintedFile::~FingerprintedFile() = default;

std::optional<QByteArray> FingerprintedFile::fingerprint() const {
    if (!inOrder_)
        return std::nullopt;
    return fingerprint_.hex();
}

qint64 FingerprintedFile::writeData(const char* data, qint64 length) {
    const qint64 at = pos();
    if (at == 0) {
        fingerprint_.reset();
        length_ = 0;
        inOrder_ = true;
    } else if (at != length_) {
        inOrder_ = false;
    }
    const qint64 written = QFile::writeData(data, length);
    if (written > 0 && inOrder_) {
        fingerprint_.add(QByteArrayView(data, written));
        length_ += written;
    }
    return written;
}
