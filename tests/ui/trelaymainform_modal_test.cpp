/*
 * Runs the main window against the real message box and checks what the box's modal loop does to
 * focus, validation and commits. init() builds a fresh window before each test and cleanup()
 * destroys it, so no typed or pending address carries over. A test creates its MessageBoxCloser
 * before the input that raises the message, because the modal loop holds up the code that opened
 * the box until something closes it.
 */
#include <memory>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include "board/number_check.h"
#include "board/port_address_selection.h"
#include "message_box_closer.h"
#include "ui/application_setup.h"
#include "ui/application_title.h"
#include "ui/operator_message_box.h"
#include "window_rig.h"

using uitest::PressKey;

// The window with the real operator message box: its modal loop and the
// focus changes it causes are part of what is tested here.
class TrelaymainformModalTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rejectionShowsOneMessageAndFocusStaysOnTheButton();
    void pressThatShowedAMessageDoesNotCommit();
    void aboutDoesNotValidate();

private:
    // Declared before rig_, so it is destroyed after any rig that is still alive.
    ui::OperatorMessageBox messages_;
    std::unique_ptr<uitest::WindowRig> rig_;
};

void TrelaymainformModalTest::initTestCase() {
    ui::SetUpApplication(*qApp);
}

void TrelaymainformModalTest::init() {
    rig_ = std::make_unique<uitest::WindowRig>(messages_);
    // A failure here makes Qt Test skip the test function, so the tests can rely on an active
    // window.
    QVERIFY(rig_->ShowAndActivate());
}

void TrelaymainformModalTest::cleanup() {
    rig_.reset();
}

void TrelaymainformModalTest::rejectionShowsOneMessageAndFocusStaysOnTheButton() {
    QLineEdit& box = rig_->AddressBox();
    QPushButton& button = rig_->SetAddressButton();
    uitest::RetypeAddress(box, QStringLiteral("$300"));
    uitest::MessageBoxCloser closer(Qt::Key_Return);

    // Tab moves the focus on and thereby checks the text. $300 is a number but no standard port,
    // so the box falls back to $378.
    PressKey(Qt::Key_Tab);

    QCOMPARE(closer.seen().size(), std::size_t{1});
    QCOMPARE(closer.seen().front().text, QString::fromLatin1(board::kNotAStandardPortMessage));
    QCOMPARE(closer.seen().front().title,
             ui::ApplicationTitle(QCoreApplication::applicationFilePath()));
    // The window becomes active again some time after the message closes, and focusWidget() means
    // little until then.
    QTRY_VERIFY(rig_->window().isActiveWindow());
    QCOMPARE(QApplication::focusWidget(), &button);
    QCOMPARE(box.text(), QStringLiteral("$378"));
    // Leaving the button is no exit from the box.
    PressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), &box);
    QCOMPARE(closer.seen().size(), std::size_t{1});
}

void TrelaymainformModalTest::pressThatShowedAMessageDoesNotCommit() {
    QLineEdit& box = rig_->AddressBox();
    QPushButton& button = rig_->SetAddressButton();
    // Leaves 632 ($278) pending but not committed: Tab checks it, and Shift+Tab returns to the box
    // without pressing the button.
    uitest::RetypeAddress(box, QStringLiteral("$278"));
    PressKey(Qt::Key_Tab);
    PressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    uitest::RetypeAddress(box, QStringLiteral("abc"));
    uitest::MessageBoxCloser closer(Qt::Key_Escape);
    // The operator lets go of the mouse while the message is up.
    closer.while_open = [&button] { QTest::mouseRelease(&button, Qt::LeftButton); };

    // The press takes the focus from the box, which checks "abc" and opens the message before the
    // press is finished.
    QTest::mousePress(&button, Qt::LeftButton);

    QCOMPARE(closer.seen().size(), std::size_t{1});
    QCOMPARE(closer.seen().front().text, QString::fromLatin1(board::kNotANumberMessage));
    QTRY_VERIFY(rig_->window().isActiveWindow());
    QCOMPARE(QApplication::focusWidget(), &button);
    // The release went by while the message was up, so the button must neither stay down nor count
    // as clicked; the active address is still 888 ($378).
    QVERIFY(!button.isDown());
    QCOMPARE(rig_->controller.ActivePortAddress(), 888);
    QCOMPARE(box.text(), QStringLiteral("abc"));

    // A further press commits what the earlier check accepted.
    PressKey(Qt::Key_Space);
    QCOMPARE(rig_->controller.ActivePortAddress(), 632);
    QCOMPARE(closer.seen().size(), std::size_t{1});
}

void TrelaymainformModalTest::aboutDoesNotValidate() {
    QLineEdit& box = rig_->AddressBox();
    uitest::RetypeAddress(box, QStringLiteral("$300"));
    uitest::MessageBoxCloser closer(Qt::Key_Space);

    // Alt+H opens the Help menu and A picks About. $300 would be rejected if this counted as
    // leaving the box, so the only message seen must be the About text.
    PressKey(Qt::Key_H, Qt::AltModifier);
    QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
    PressKey(Qt::Key_A);

    QTRY_COMPARE(closer.seen().size(), std::size_t{1});
    QVERIFY(closer.seen().front().text.startsWith("Tarnwick V1.0, "));
    QTRY_VERIFY(rig_->window().isActiveWindow());
    QTRY_COMPARE(QApplication::focusWidget(), &box);
    QCOMPARE(box.text(), QStringLiteral("$300"));
}

QTEST_MAIN(TrelaymainformModalTest)
#include "trelaymainform_modal_test.moc"
