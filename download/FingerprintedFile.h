#pragma once

#include "download/PageFingerprint.h"

#include <QFile>

#include <optional>

// A file that takes the fingerprint of what is written into it as it is written. Writing from
// the start again (a retry into the emptied file) starts the fingerprint afresh.
class FingerprintedFile final : public QFile {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FingerprintedFile)

public:
    explicit FingerprintedFile(const QString& name);
    ~FingerprintedFile() override;

    // The fingerprint and length of the bytes written from the start; none when they were not
    // written one after another from there.
    std::optional<QByteArray> fingerprint() const;
    qint64 fingerprinted() const { return length_; }

protected:
    qint64 writeData(const char* data, qint64 length) override;

private:
    PageFingerprint fingerprint_;
    qint64 length_ = 0;
    bool inOrder_ = true;
};
