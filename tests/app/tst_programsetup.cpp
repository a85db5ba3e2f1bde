/*
 * Checks that setUpProgram, run with a code page taken from the QVT_CODEPAGE environment variable,
 * gives message boxes and Qt's folder-browser text in that page's Chinese variant, and that it
 * leaves the application display name unset. showAndRead queues a timer before it shows a modal
 * box, so the timer fires inside the box's own event loop, reads the title and button captions,
 * and closes the box, which lets showMessage return. The data-driven test pairs each code page
 * with a box kind and a button set and compares against sorted caption lists.
 */
#include "app/ProgramSetup.h"
#include "platform/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageKind;

namespace {

// What showAndRead found on the box: its window title and its button captions, without mnemonic
// ampersands and sorted.
struct ShownBox {
    QString title;
    QStringList buttons;
};

// Shows a box through the program's message handler and reads it before answering No/Cancel.
ShownBox showAndRead(MessageKind kind, MessageButtons buttons) {
    ShownBox shown;
    // A zero-delay timer still needs an event loop, and the modal box runs one, so the lambda sees
    // the box while it is open. Capturing shown by reference holds up because showMessage does not
    // return until the box has been closed.
    QTimer::singleShot(0, qApp, [&shown] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // If the active modal widget is not a QMessageBox, the lambda does nothing.
        if (!box)
            return;
        shown.title = box->windowTitle();
        for (QAbstractButton* button : box->buttons())
            shown.buttons << button->text().remove(QLatin1Char('&'));
        // Sorting keeps the comparison independent of the order in which the platform style lays
        // out the buttons, and the data rows list their captions in the same sorted order.
        shown.buttons.sort();
        // Closing the box ends its modal loop, so the showMessage call below returns with shown
        // filled in.
        box->reject();
    });
    platform::showMessage(kind, QStringLiteral("text"), buttons);
    return shown;
}

} // namespace

class TestProgramSetup : public QObject {
    Q_OBJECT

private slots:
    void boxesSpeakTheProgramsLanguage_data();
    void boxesSpeakTheProgramsLanguage();
    void noDisplayNameJoinsTheCaption();
};

// Rows for code page 936 expect simplified Chinese texts and rows for 950 expect traditional ones.
// Kind and buttons are stored as int and cast back in the test.
void TestProgramSetup::boxesSpeakTheProgramsLanguage_data() {
    QTest::addColumn<QByteArray>("codePage");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("captions"); // sorted
    QTest::newRow("936 warning") << QByteArray("936") << int(MessageKind::Warning)
                                 << int(MessageButtons::YesNo) << QStringLiteral("警告")
                                 << QStringList{QStringLiteral("否(N)"), QStringLiteral("是(Y)")};
    QTest::newRow("936 question") << QByteArray("936") << int(MessageKind::Confirmation)
                                  << int(MessageButtons::OkCancel) << QStringLiteral("确认")
                                  << QStringList{QStringLiteral("取消"), QStringLiteral("确定")};
    QTest::newRow("950 error") << QByteArray("950") << int(MessageKind::Error)
                               << int(MessageButtons::Ok) << QStringLiteral("錯誤")
                               << QStringList{QStringLiteral("確定")};
    QTest::newRow("950 information")
        << QByteArray("950") << int(MessageKind::Information) << int(MessageButtons::OkCancel)
        << QStringLiteral("信息") << QStringList{QStringLiteral("取消"), QStringLiteral("確定")};
}

void TestProgramSetup::boxesSpeakTheProgramsLanguage() {
    QFETCH(QByteArray, codePage);
    QFETCH(int, kind);
    QFETCH(int, buttons);
    QFETCH(QString, title);
    QFETCH(QStringList, captions);
    // The variable is set before setUpProgram so that the setup sees this row's code page. Each
    // row sets it again and calls setUpProgram again.
    qputenv("QVT_CODEPAGE", codePage);
    setUpProgram();
    const ShownBox shown =
        showAndRead(static_cast<MessageKind>(kind), static_cast<MessageButtons>(buttons));
    QCOMPARE(shown.title, title);
    QCOMPARE(shown.buttons, captions);
    // The folder browser's kind of entry, which Qt's own translation leaves in English.
    QCOMPARE(QCoreApplication::translate("QAbstractFileIconProvider", "Folder"),
             codePage == "936" ? QStringLiteral("文件夹") : QStringLiteral("資料夾"));
    // A source text that has no entry in the installed translation must come back unchanged.
    QCOMPARE(QCoreApplication::translate("QAbstractFileIconProvider", "Unknown text"),
             QStringLiteral("Unknown text"));
}

void TestProgramSetup::noDisplayNameJoinsTheCaption() {
    setUpProgram();
    // Without a display name of its own Qt answers with the application name; any other value
    // would be appended to every window caption by the window system.
    QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
}

QTEST_MAIN(TestProgramSetup)
#include "tst_programsetup.moc"
