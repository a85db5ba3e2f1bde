/*
 * Drives the folder-name dialog and the about box as a user would: pressing buttons, pressing
 * Return and clicking links. Link clicks are captured through QDesktopServices handlers this
 * object registers for the mailto and https schemes. askFolderName runs the dialog modally, so the
 * actions for it are queued with a zero-delay timer that fires once the dialog's own event loop is
 * running.
 */
#include "controls/TZQHyperLinkLabel.h"
#include "controls/TZQVersionLabel.h"
#include "dialogs/TAboutBox.h"
#include "dialogs/TInputDIRForm.h"

#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

using namespace Qt::StringLiterals;

class TestDialogs : public QObject {
    Q_OBJECT

public slots:
    // QDesktopServices reaches this through the slot name given in initTestCase.
    void openUrl(const QUrl& url) { opened_ << url.toString(); }

private slots:
    void initTestCase() {
        QDesktopServices::setUrlHandler(u"mailto"_s, this, "openUrl");
        QDesktopServices::setUrlHandler(u"https"_s, this, "openUrl");
    }
    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(u"mailto"_s);
        QDesktopServices::unsetUrlHandler(u"https"_s);
    }
    void folderNameOkNeedsText();
    void folderNameAskedAndCancelled();
    void aboutBoxCentresLabelsAndOpensAddresses();

private:
    QStringList opened_;
};

void TestDialogs::folderNameOkNeedsText() {
    TInputDIRForm form;
    // Backslash, backslash, comma, backslash, slash between the two words.
    QVERIFY(form.findChild<QLabel*>(u"Label1"_s)->text().contains(u"包含\\\\,\\/等"_s));
    // Without a close button, OK and Cancel are the only buttons that leave the dialog.
    QVERIFY(!(form.windowFlags() & Qt::WindowCloseButtonHint));
    auto* ok = form.findChild<QPushButton*>(u"BBOK"_s);
    form.show();

    // OK with an empty name must leave the dialog open.
    form.EditDIR->clear();
    ok->click();
    QVERIFY(form.isVisible());

    // Enter is not a way to confirm.
    form.EditDIR->setText(u"书名"_s);
    QTest::keyClick(form.EditDIR, Qt::Key_Return);
    QVERIFY(form.isVisible());

    // With a name present, OK closes the dialog as Accepted.
    ok->click();
    QVERIFY(!form.isVisible());
    QCOMPARE(form.result(), int(QDialog::Accepted));
}

void TestDialogs::folderNameAskedAndCancelled() {
    TInputDIRForm form;
    QString proposed;
    // askFolderName blocks in the dialog's loop; this timer runs inside it, reads the proposed
    // name, replaces it and presses OK.
    QTimer::singleShot(0, &form, [&] {
        proposed = form.folderName();
        form.EditDIR->setText(u"other name"_s);
        form.findChild<QPushButton*>(u"BBOK"_s)->click();
    });
    QCOMPARE(form.askFolderName(u"bad:name"_s), std::optional(u"other name"_s));
    QCOMPARE(proposed, u"bad:name"_s);

    QTimer::singleShot(0, &form, [&] { form.findChild<QPushButton*>(u"BBCancel"_s)->click(); });
    // Cancelling makes askFolderName return nullopt and leaves the result Rejected.
    QCOMPARE(form.askFolderName(u"bad:name"_s), std::nullopt);
    QCOMPARE(form.result(), int(QDialog::Rejected));
}

void TestDialogs::aboutBoxCentresLabelsAndOpensAddresses() {
    TAboutBox about;
    about.show();

    const auto* panel = about.findChild<QFrame*>(u"Panel1"_s);
    // The panel's 241-pixel width is the one every label below is centred against.
    QCOMPARE(panel->size(), QSize(241, 257));
    const auto* version = about.findChild<TZQVersionLabel*>(u"ZQVersionLabel1"_s);
    QCOMPARE(version->VersionLableStyle(), vlsApplication);
    QCOMPARE(version->text(), TZQVersionLabel::captionFor(TZQVersionLabel::compiledVersion()));

    int lastTop = version->y();
    // The three labels must each be centred in the panel and stacked top to bottom in this order.
    for (const char* name : {"ZQVersionLabel1", "ZQHyperLinkLabel1", "ZQHyperLinkLabel2"}) {
        auto* label = about.findChild<TZQCustomLabel*>(QLatin1String(name));
        QVERIFY(label->width() < 241);
        QCOMPARE(label->x(), (241 - label->width()) / 2);
        QVERIFY(label->y() >= lastTop);
        lastTop = label->y();
    }

    for (const char* name : {"ZQHyperLinkLabel1", "ZQHyperLinkLabel2"}) {
        auto* link = about.findChild<TZQHyperLinkLabel*>(QLatin1String(name));
        // Each link shows its own address, and clicking both in turn must open the home page and
        // then the support address.
        QCOMPARE(link->text(), link->URL());
        QTest::mouseClick(link, Qt::LeftButton);
    }
    QCOMPARE(opened_, (QStringList{TAboutBox::homePage(), TAboutBox::supportAddress()}));
    QVERIFY(TAboutBox::supportAddress().startsWith(u"mailto:"_s));

    // The program picture comes from the compiled-in resource.
    const QImage picture = about.findChild<QLabel*>(u"ProgramIcon"_s)->pixmap().toImage();
    QVERIFY(!picture.isNull());
    // A centre pixel that is not fully transparent shows the picture holds drawn content.
    QVERIFY(qAlpha(picture.pixel(picture.width() / 2, picture.height() / 2)) > 0);
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
