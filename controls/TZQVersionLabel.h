#pragma once

#include "controls/TZQCustomLabel.h"

#include <QtGlobal>

#include <functional>

enum TVersionLabelStyle { vlsModule = 0, vlsApplication = 1 };

// A file version a.b.c.d.
struct FileVersion {
    quint16 major = 0;
    quint16 minor = 0;
    quint16 patch = 0;
    quint16 build = 0;
};

// Shows "Version:a.b.c Build d" for the program or the module holding the label.
class TZQVersionLabel final : public TZQCustomLabel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TZQVersionLabel)

public:
    using VersionSource = std::function<FileVersion(TVersionLabelStyle)>;

    explicit TZQVersionLabel(QWidget* parent = nullptr);

    TVersionLabelStyle VersionLableStyle() const { return FVersionLableStyle; }
    void SetVLS(TVersionLabelStyle value);

    // Where the numbers come from; by default the version compiled into the program, which is
    // also the module's since the label is linked in statically. Rebuilds the caption.
    void setVersionSource(VersionSource source);

    static FileVersion compiledVersion();
    static QString captionFor(const FileVersion& version);

private:
    TVersionLabelStyle FVersionLableStyle = vlsModule;
    VersionSource FVersionSource;
};
