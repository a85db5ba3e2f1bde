/*
 * Tests the dialog that takes a book title and its first page address for a direct download. The
 * data-driven test types each title and address into the two edit fields and presses the confirm
 * button. It then expects either acceptance, with the dialog hidden and no box, or exactly one
 * warning box with the dialog still shown. The second test checks the fields' starting text, and
 * that text typed before a cancel is still there when the dialog is shown again. MessageRecorder
 * collects the message boxes raised while each test runs.
 */
#include "download/TDirectDownloadForm.h"
#include "platform/MessageBox.h"
#include "tests/support/MessageRecorder.h"
#include "texts/Rc.h"

#include <QLineEdit>
#include <QTest>

class TestDirectDownloadForm : public QObject {
    Q_OBJECT

private slots:
    void startChecksTitleAndAddress_data();
    void startChecksTitleAndAddress();
    void fieldsKeepTheirTextBetweenUses();
};

void TestDirectDownloadForm::startChecksTitleAndAddress_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("warning"); // empty: accepted

    // The address of a first page; the rows that expect acceptance or test the title alone reuse
    // it.
    const QString first = QStringLiteral("http://host/books/b1/T00001_00.QVT");
    QTest::newRow("valid") << QStringLiteral("书") << first << QByteArray();
    // Letter case does not matter in the page name, and the next rows show the same for the scheme
    // and host; https is taken as well as http.
    QTest::newRow("lower case") << QStringLiteral("书")
                                << QStringLiteral("http://host/b/t00001_00.qvt") << QByteArray();
    QTest::newRow("upper-case scheme")
        << QStringLiteral("书") << QStringLiteral("HTTP://HOST/T00001_00.QVT") << QByteArray();
    QTest::newRow("https") << QStringLiteral("书") << QStringLiteral("https://host/b/T00001_00.QVT")
                           << QByteArray();
    QTest::newRow("https, upper case")
        << QStringLiteral("书") << QStringLiteral("HTTPS://HOST/T00001_00.QVT") << QByteArray();
    // Any scheme other than http or https gets the address warning, as does an https address
    // without its two slashes.
    QTest::newRow("other scheme") << QStringLiteral("书")
                                  << QStringLiteral("ftp://host/b/T00001_00.QVT")
                                  << Rc::StrDLHTTPError();
    QTest::newRow("scheme without slashes")
        << QStringLiteral("书") << QStringLiteral("https:host/b/T00001_00.QVT")
        << Rc::StrDLHTTPError();
    // Only an address ending in the first page's name is taken; page two of the same book is
    // refused.
    QTest::newRow("other page") << QStringLiteral("书")
                                << QStringLiteral("http://host/b/T00002_00.QVT")
                                << Rc::StrDLHTTPError();
    QTest::newRow("address left at http://")
        << QStringLiteral("书") << QStringLiteral("http://") << Rc::StrDLHTTPError();
    QTest::newRow("short address")
        << QStringLiteral("书") << QStringLiteral("http://x") << Rc::StrDLHTTPError();
    // An empty title is reported before the address is checked: even with a bad address, the
    // warning is still the one for an empty field.
    QTest::newRow("empty title, valid address") << QString() << first << Rc::StrDLNULLWarning();
    QTest::newRow("empty title, bad address")
        << QString() << QStringLiteral("ftp://x") << Rc::StrDLNULLWarning();
    // An empty address gets the empty-field warning, not the address warning.
    QTest::newRow("empty address") << QStringLiteral("书") << QString() << Rc::StrDLNULLWarning();
}

void TestDirectDownloadForm::startChecksTitleAndAddress() {
    QFETCH(QString, title);
    QFETCH(QString, address);
    QFETCH(QByteArray, warning);

    MessageRecorder boxes;

    // Shown first so that isVisible can tell an accepted dialog, which hides, from a refused one,
    // which stays open.
    TDirectDownloadForm form;
    form.show();
    form.EditBookName->setText(title);
    form.EditFirstAddress->setText(address);
    // The confirm button; BitBtn2Click is the cancel button.
    form.BitBtn1Click();

    // The typed texts are copied into BookName and FirstAddress whether or not the check passes.
    QCOMPARE(form.BookName, title);
    QCOMPARE(form.FirstAddress, address);
    if (warning.isEmpty()) {
        QVERIFY(boxes.messages.isEmpty());
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(!form.isVisible());
    } else {
        // The expected text is kept as bytes in the data table and converted with Rc::ui; exactly
        // one box must have been shown.
        QCOMPARE(boxes.texts(), QStringList{Rc::ui(warning)});
        QCOMPARE(boxes.messages.first().kind, platform::MessageKind::Warning);
        QVERIFY(form.isVisible());
    }
}

void TestDirectDownloadForm::fieldsKeepTheirTextBetweenUses() {
    TDirectDownloadForm form;
    QCOMPARE(form.EditFirstAddress->text(), QStringLiteral("http://"));
    QCOMPARE(form.EditBookName->text(), QString());

    form.show();
    form.EditBookName->setText(QStringLiteral("书"));
    form.EditFirstAddress->setText(QStringLiteral("http://h/T00001_00.QVT"));
    // Cancelling sets the result to Rejected.
    form.BitBtn2Click();
    QCOMPARE(form.result(), int(QDialog::Rejected));

    // Showing the same object again keeps what was typed; nothing resets the fields on show.
    form.show();
    QCOMPARE(form.EditBookName->text(), QStringLiteral("书"));
    QCOMPARE(form.EditFirstAddress->text(), QStringLiteral("http://h/T00001_00.QVT"));
}

QTEST_MAIN(TestDirectDownloadForm)
#include "tst_directdownloadform.moc"
