/*
 * Takes the numbers from a replaceable source whose default ignores the style and returns the
 * compiled-in version. SetVLS, reached from both the constructor and setVersionSource, rebuilds
 * the caption and centres it again.
 */
#include "controls/TZQVersionLabel.h"

TZQVersionLabel::TZQVersionLabel(QWidget* parent)
    : TZQCustomLabel(parent)
    , FVersionSource([](TVersionLabelStyle) { return compiledVersion(); }) {
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Qt::blue);
    setPalette(colours);
    setText(QStringLiteral("Version:1.0 Build 1394"));
    setAutoSize(true);
    SetVLS(vlsModule);
}

FileVersion TZQVersionLabel::compiledVersion() {
    return {QVT_VERSION_MAJOR, QVT_VERSION_MINOR, QVT_VERSION_PATCH, QVT_VERSION_BUILD};
}

QString TZQVersionLabel::captionFor(const FileVersion& version) {
    // For {2, 1, 0, 57} the caption reads "Version:2.1.0 Build 57".
    return QStringLiteral("Version:%1.%2.%3 Build %4")
        .arg(version.major)
        .arg(version.minor)
        .arg(version.patch)
        .arg(version.build);
}

void TZQVersionLabel::SetVLS(TVersionLabelStyle value) {
    FVersionLableStyle = value;
    // Switched back on so the label always takes the width of the new caption.
    setAutoSize(true);
    applyCaption(captionFor(FVersionSource(value)));
    if (AutoCenter())
        centreInParent();
}

void TZQVersionLabel::setVersionSource(VersionSource source) {
    FVersionSource = std::move(source);
    SetVLS(FVersionLableStyle);
}
