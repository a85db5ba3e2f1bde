#pragma once

#include <QByteArray>
#include <QFont>
#include <QSize>
#include <QString>

namespace library {

// Draws the demo library's page images: a page that shows its book's title, its section and
// its number, so a person paging through a downloaded book can tell the pages apart. Needs a
// QGuiApplication; usable from several threads at once.
class PagePainter final {
public:
    PagePainter();

    // The page as PNG bytes; section is one of the page-name letters A, B, Z, C, T.
    QByteArray page(const QString& title, char section, int number) const;

    static constexpr QSize pageSize{240, 340};

private:
    QFont m_font;
};

} // namespace library
