/*
 * Renders one page image. A white 240 by 340 canvas gets a frame, the elided book title under a
 * rule, grey print bars on contents and text pages, a large section-and-number label and a small
 * file-name line. The result is saved as a one-bit PNG. The font family is looked up once per
 * process and shared by every PagePainter, while each page call builds its own image and painter.
 */
#include "tools/library-server/PagePainter.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImage>
#include <QPainter>

namespace library {

namespace {

QString sectionName(char section) {
    switch (section) {
    case 'A':
        return QStringLiteral("封面");
    case 'B':
        return QStringLiteral("前言");
    case 'Z':
        return QStringLiteral("封底");
    case 'C':
        return QStringLiteral("目录");
    default:
        return QStringLiteral("正文");
    }
}

// The CJK family of fonts-noto-cjk; where fontconfig does not offer it, the font file is loaded
// directly, and failing that the platform's fallback fonts draw what they can.
QString cjkFamily() {
    // The lambda runs only on first use, and C++ runs that first initialisation once even when
    // several threads call in together.
    static const QString family = [] {
        const QString wanted = QStringLiteral("Noto Sans CJK SC");
        if (QFontDatabase::families().contains(wanted))
            return wanted;
        // The two font files are tried in this order; the first that registers a family wins.
        for (const char* path : {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                                 "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc"}) {
            const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(path));
            if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty())
                return QFontDatabase::applicationFontFamilies(id).first();
        }
        return wanted;
    }();
    return family;
}

} // namespace

PagePainter::PagePainter()
    : m_font(cjkFamily()) {}

QByteArray PagePainter::page(const QString& title, char section, int number) const {
    QImage image(pageSize, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter lives in this block so it has finished with the image before the image is
        // converted and saved below.
        QPainter painter(&image);
        const int width = pageSize.width();
        const int height = pageSize.height();
        painter.setPen(QColor(80, 80, 80));
        // A 1-pixel pen draws one pixel past width and height, so width - 17 puts the right edge
        // at x 231, 8 pixels from the edge like the left side.
        painter.drawRect(8, 8, width - 17, height - 17);

        QFont font = m_font;
        font.setPixelSize(14);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const QRect titleBox(16, 16, width - 32, 24);
        painter.drawText(titleBox, Qt::AlignCenter,
                         painter.fontMetrics().elidedText(title, Qt::ElideRight, titleBox.width()));
        painter.drawLine(16, 44, width - 16, 44);

        // Grey bars stand for lines of print on contents and text pages.
        if (section == 'C' || section == 'T') {
            for (int y = 60, line = 0; y < height - 100; y += 14, ++line)
                painter.fillRect(24, y, width - 48 - ((line * 37 + number * 11) % 60), 4,
                                 QColor(90, 90, 90));
        }

        font.setPixelSize(28);
        painter.setFont(font);
        const QString label = QStringLiteral("%1 第%2页").arg(sectionName(section)).arg(number);
        const QRect labelBox(16, height - 96, width - 32, 40);
        painter.fillRect(labelBox, Qt::white);
        painter.drawText(labelBox, Qt::AlignCenter, label);

        font.setPixelSize(12);
        painter.setFont(font);
        // Example: section 'T', page 42 gives "T00042_00.QVT".
        painter.drawText(QRect(16, height - 48, width - 32, 24), Qt::AlignCenter,
                         QStringLiteral("%1%2_00.QVT")
                             .arg(QLatin1Char(section))
                             .arg(number, 5, 10, QLatin1Char('0')));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Scanned pages are black and white; one bit per pixel also keeps the files small and quick
    // to compress.
    image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither).save(&buffer, "PNG", 80);
    return bytes;
}

} // namespace library
