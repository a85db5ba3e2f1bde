/*
 * Exercises the three label controls with real parent widgets: TZQLabel's auto-centring arithmetic
 * and when it is applied, TZQHyperLinkLabel's split between caption and address and the click that
 * opens the address, and TZQVersionLabel's caption built from a version source. Opening an address
 * is captured by registering this object as the QDesktopServices handler for the mailto and https
 * schemes, so no outside program starts. init empties the captured list before each test function.
 */
#include "controls/TZQHyperLinkLabel.h"
#include "controls/TZQLabel.h"
#include "controls/TZQVersionLabel.h"

#include <QDesktopServices>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(FileVersion)

class TestLabels : public QObject {
    Q_OBJECT

public slots:
    // QDesktopServices calls this by its slot name, so the name and signature must match the
    // strings passed in initTestCase; each opened address is recorded as text.
    void openUrl(const QUrl& url) { opened_ << url.toString(); }

private slots:
    void initTestCase() {
        // The handlers stay registered for the whole run and are removed in cleanupTestCase.
        QDesktopServices::setUrlHandler(u"mailto"_s, this, "openUrl");
        QDesktopServices::setUrlHandler(u"https"_s, this, "openUrl");
    }
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(u"mailto"_s);
        QDesktopServices::unsetUrlHandler(u"https"_s);
    }
    void init() { opened_.clear(); }
    void centringSetsLeftEdge_data();
    void centringSetsLeftEdge();
    void centresOnlyWhenToldTo();
    void urlAloneKeepsCaptionSetUrlChangesBoth();
    void clickOpensAddressWithDesktop();
    void versionCaption_data();
    void versionCaption();

private:
    QStringList opened_;
};

void TestLabels::centringSetsLeftEdge_data() {
    QTest::addColumn<int>("parentWidth");
    QTest::addColumn<int>("labelWidth");
    QTest::addColumn<int>("left");

    // The left edge is (parentWidth - labelWidth) / 2 with integer division: 241 - 117 = 124,
    // halved gives 62, and 240 - 100 = 140 gives 70.
    QTest::newRow("odd remainder rounds down") << 241 << 117 << 62;
    QTest::newRow("even remainder") << 240 << 100 << 70;
    QTest::newRow("same width") << 100 << 100 << 0;
    // A label wider than its parent would get (80 - 120) / 2 = -20; the expected 0 shows the left
    // edge is clamped, not allowed to go negative.
    QTest::newRow("label wider") << 80 << 120 << 0;
}

void TestLabels::centringSetsLeftEdge() {
    QFETCH(int, parentWidth);
    QFETCH(int, labelWidth);
    QFETCH(int, left);
    QWidget parent;
    parent.resize(parentWidth, 100);
    TZQLabel label(&parent);
    // Auto-size is turned off so the fixed width set next is the one centred, not a width taken
    // from the caption.
    label.setAutoSize(false);
    // Starting at x 33 proves centring moves the label; y 17 must survive because centring is
    // horizontal only.
    label.setGeometry(33, 17, labelWidth, 20);

    label.setAutoCenter(true);
    QCOMPARE(label.x(), left);
    QCOMPARE(label.y(), 17);
}

void TestLabels::centresOnlyWhenToldTo() {
    QWidget parent;
    parent.resize(241, 100);
    TZQLabel label(&parent);
    label.SetZQCaption(u"short"_s);
    label.setAutoCenter(true);

    // With auto-size on, a new caption changes the width and the left edge is worked out again
    // from that new width.
    label.SetZQCaption(u"a considerably longer caption"_s);
    const int width = label.width();
    QCOMPARE(label.x(), (241 - width) / 2);

    // Neither a resized parent nor switching centring off moves the label.
    parent.resize(400, 100);
    label.setAutoCenter(false);
    label.SetZQCaption(u"x"_s);
    // The expected x still uses the long caption's width, so neither the parent's resize nor the
    // caption set after centring was switched off moved the label.
    QCOMPARE(label.x(), (241 - width) / 2);

    TZQHyperLinkLabel link(&parent);
    link.setAutoCenter(true);
    const int linkLeft = link.x();
    // SetURL also replaces the caption, yet the centred link keeps its x, unlike SetZQCaption on
    // the plain label above.
    link.SetURL(u"https://example.org/a/much/longer/address"_s);
    QCOMPARE(link.x(), linkLeft);

    TZQLabel orphan;
    orphan.move(5, 5);
    // A label without a parent has nothing to centre in, so switching centring on leaves its
    // position untouched.
    orphan.setAutoCenter(true);
    QCOMPARE(orphan.pos(), QPoint(5, 5));
}

void TestLabels::urlAloneKeepsCaptionSetUrlChangesBoth() {
    TZQHyperLinkLabel link;
    // A new link starts with an https address that is also its caption.
    QVERIFY(link.URL().startsWith(u"https://"_s));
    QCOMPARE(link.text(), link.URL());

    const QString caption = link.text();
    // Lower-case setURL changes only the address; upper-case SetURL below changes address and
    // caption together.
    link.setURL(u"https://elsewhere.example.org/"_s);
    QCOMPARE(link.URL(), u"https://elsewhere.example.org/"_s);
    QCOMPARE(link.text(), caption);

    link.SetURL(u"mailto:someone@example.org"_s);
    QCOMPARE(link.URL(), u"mailto:someone@example.org"_s);
    QCOMPARE(link.text(), u"mailto:someone@example.org"_s);
}

void TestLabels::clickOpensAddressWithDesktop() {
    TZQHyperLinkLabel link;
    link.SetURL(u"mailto:someone@example.org"_s);
    // After SetURL set both, setURL retargets only the address, so the click must open the https
    // address, not the mailto caption.
    link.setURL(u"https://target.example.org/"_s);
    link.show();

    // A right click opens nothing; only the left click below does.
    QTest::mouseClick(&link, Qt::RightButton);
    QVERIFY(opened_.isEmpty());
    QTest::mouseClick(&link, Qt::LeftButton);
    QCOMPARE(opened_, QStringList{u"https://target.example.org/"_s});
}

void TestLabels::versionCaption_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<FileVersion>("version");
    QTest::addColumn<QString>("caption");

    // Both styles give major.minor.release, then " Build " and the build number, with no space
    // after the colon.
    QTest::newRow("module") << int(vlsModule) << FileVersion{1, 2, 3, 4}
                            << u"Version:1.2.3 Build 4"_s;
    QTest::newRow("application") << int(vlsApplication) << FileVersion{0, 9, 99, 50}
                                 << u"Version:0.9.99 Build 50"_s;
    // 65535 in each field checks that no number is cut or wrapped when printed.
    QTest::newRow("largest numbers") << int(vlsApplication) << FileVersion{65535, 0, 65535, 65535}
                                     << u"Version:65535.0.65535 Build 65535"_s;
}

void TestLabels::versionCaption() {
    QFETCH(int, style);
    QFETCH(FileVersion, version);
    QFETCH(QString, caption);

    QWidget parent;
    parent.resize(241, 100);
    TZQVersionLabel label(&parent);
    QVERIFY(label.text().startsWith(u"Version:"_s));
    label.setAutoCenter(true);

    QList<int> asked;
    // The source logs every style it is asked for and returns the row's version; only the last
    // request is compared, since the source may be asked more than once.
    label.setVersionSource([&](TVersionLabelStyle requested) {
        asked << int(requested);
        return version;
    });
    label.SetVLS(TVersionLabelStyle(style));
    QCOMPARE(label.text(), caption);
    QCOMPARE(asked.last(), style);
    // The label takes its new caption's width and is centred on it.
    QCOMPARE(label.width(), label.sizeHint().width());
    // With centring on, a caption wider than the 241-pixel parent leaves the label at x 0,
    // otherwise at (241 - width) / 2.
    QCOMPARE(label.x(), parent.width() > label.width() ? (241 - label.width()) / 2 : 0);
}

QTEST_MAIN(TestLabels)
#include "tst_labels.moc"
