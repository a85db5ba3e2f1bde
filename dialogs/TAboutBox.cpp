/*
 * Builds the about dialog: an icon beside a raised, fixed-size panel whose title and custom labels
 * sit at absolute positions, with an OK button below the panel that accepts. Layouts place only
 * the icon, the panel and the button, and DesignedSize then fixes the dialog's size.
 */
#include "dialogs/TAboutBox.h"

#include "controls/DesignedSize.h"
#include "controls/FormFont.h"
#include "controls/TZQHyperLinkLabel.h"
#include "controls/TZQVersionLabel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {

// The icon is rendered at this size, and the label that holds it is fixed to the same size.
constexpr int PictureSize = 48;

// Filling with transparency first keeps clear any corners the SVG leaves unpainted; the renderer
// scales the image to the whole pixmap.
QPixmap programPicture() {
    QPixmap picture(PictureSize, PictureSize);
    picture.fill(Qt::transparent);
    QSvgRenderer renderer(QStringLiteral(":/icons/program.svg"));
    QPainter painter(&picture);
    renderer.render(&painter);
    return picture;
}

// The custom labels' font. It is set before their captions so that AutoSize measures the text in
// it.
QFont labelFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Sans Serif")});
    font.setPixelSize(11);
    return font;
}

} // namespace

// The first link label opens this address and also shows it.
QString TAboutBox::homePage() {
    return QStringLiteral("https://qvtdownload.example.org/");
}

QString TAboutBox::supportAddress() {
    return QStringLiteral("mailto:help@qvtdownload.example.org");
}

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("关于"));
    setFont(formFont());

    ProgramIcon = new QLabel(this);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setPixmap(programPicture());
    ProgramIcon->setFixedSize(PictureSize, PictureSize);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(2);
    // Its labels centre themselves in its designed width, with fonts of their own.
    Panel1->setFixedSize(241, 257);

    StaticText4 = new QLabel(QStringLiteral("澄阅图书下载系统"), Panel1);
    StaticText4->setObjectName(QStringLiteral("StaticText4"));
    QFont titleFont;
    titleFont.setFamilies({QStringLiteral("楷体_GB2312"), QStringLiteral("KaiTi"),
                           QStringLiteral("Noto Serif CJK SC")});
    titleFont.setPixelSize(24);
    titleFont.setBold(true);
    StaticText4->setFont(titleFont);
    QPalette navy = StaticText4->palette();
    navy.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x80));
    StaticText4->setPalette(navy);
    StaticText4->setAlignment(Qt::AlignCenter);
    // 4 + 233 + 4 fills the panel's 241-pixel width, so the centred title sits in the middle of
    // the panel.
    StaticText4->setGeometry(4, 16, 233, 40);

    // Each label takes its font and caption before AutoCenter, which centres on the final width.
    ZQVersionLabel1 = new TZQVersionLabel(Panel1);
    ZQVersionLabel1->setObjectName(QStringLiteral("ZQVersionLabel1"));
    ZQVersionLabel1->setFont(labelFont());
    // Only the top counts, because AutoCenter replaces the left edge.
    ZQVersionLabel1->move(0, 96);
    // Rebuilds the caption; the default source gives the same numbers for either style.
    ZQVersionLabel1->SetVLS(vlsApplication);
    ZQVersionLabel1->setAutoCenter(true);

    const auto link = [this](const QString& name, const QString& address, int top) {
        auto* label = new TZQHyperLinkLabel(Panel1);
        label->setObjectName(name);
        QFont font = labelFont();
        font.setUnderline(true);
        // Replaces the font that the label's constructor underlined, which is why the underline is
        // set again here.
        label->setFont(font);
        label->move(0, top);
        label->SetURL(address);
        label->setAutoCenter(true);
        return label;
    };
    ZQHyperLinkLabel1 = link(QStringLiteral("ZQHyperLinkLabel1"), homePage(), 160);
    ZQHyperLinkLabel2 = link(QStringLiteral("ZQHyperLinkLabel2"), supportAddress(), 184);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    OKButton->setMinimumSize(77, 25);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* panelAndButton = new QVBoxLayout;
    panelAndButton->addWidget(Panel1);
    panelAndButton->addWidget(OKButton, 0, Qt::AlignHCenter);
    auto* form = new QHBoxLayout(this);
    form->setContentsMargins(24, 8, 16, 6);
    form->setSpacing(36);
    // Top-aligned so the icon stays level with the top of the panel instead of being centred on
    // the column.
    form->addWidget(ProgramIcon, 0, Qt::AlignTop);
    form->addLayout(panelAndButton);
    // Parented to the dialog, so it needs no other reference.
    new DesignedSize(*this, QSize(365, 301), DesignedSize::Fixed);
}
