#include <memory>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include "board/number_check.h"
#include "recording_message_log.h"
#include "ui/application_setup.h"
#include "window_rig.h"

namespace {

enum class Move { kTab, kBacktab, kPressOnButton };

}  // namespace

Q_DECLARE_METATYPE(Move)

// The window takes keys without being the active window, as it does with no
// window manager (kiosk sessions, some remote desktops): the X server sends
// the keys to the window under the pointer, or to one that set the focus
// itself, and Qt never activates it. Run offscreen and on an X server with
// no window manager.
class TrelaymainformFocusTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void checkFollowsTheFocusIntoTheButton_data();
    void checkFollowsTheFocusIntoTheButton();

private:
    // Shows the window and makes another window the active one; true once
    // the window is exposed and not active.
    bool OpenInactive();
    // A key as the X server hands it to the window: to the window itself,
    // whichever window is active.
    void KeyToWindow(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    testsupport::RecordingMessageLog log_;
    std::unique_ptr<uitest::WindowRig> rig_;
    std::unique_ptr<QWidget> other_;
};

void TrelaymainformFocusTest::initTestCase() {
    ui::SetUpApplication(*qApp);
}

void TrelaymainformFocusTest::cleanup() {
    rig_.reset();
    other_.reset();
    log_.Clear();
}

bool TrelaymainformFocusTest::OpenInactive() {
    rig_ = std::make_unique<uitest::WindowRig>(log_);
    ui::Trelaymainform& window = rig_->window();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        return false;
    }
    other_ = std::make_unique<QWidget>();
    other_->setGeometry(950, 600, 120, 60);
    other_->show();
    other_->activateWindow();
    return QTest::qWaitForWindowActive(other_.get()) && !window.isActiveWindow();
}

void TrelaymainformFocusTest::KeyToWindow(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(rig_->window().windowHandle(), key, modifiers);
}

void TrelaymainformFocusTest::checkFollowsTheFocusIntoTheButton_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Move>("move");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("pending");
    QTest::addColumn<QString>("box_after");

    const QString port_message = QString::fromLatin1(board::kNotAStandardPortMessage);
    QTest::newRow("Tab, accepted") << "$278" << Move::kTab << QStringList{} << 632 << "$278";
    QTest::newRow("Shift+Tab, rejected")
        << "$300" << Move::kBacktab << QStringList{port_message} << 888 << "$378";
    QTest::newRow("press on the button, accepted")
        << "$3BC" << Move::kPressOnButton << QStringList{} << 956 << "$3BC";
    QTest::newRow("press on the button, not a number")
        << "abc" << Move::kPressOnButton
        << QStringList{QString::fromLatin1(board::kNotANumberMessage)} << 888 << "abc";
}

void TrelaymainformFocusTest::checkFollowsTheFocusIntoTheButton() {
    QFETCH(QString, text);
    QFETCH(Move, move);
    QFETCH(QStringList, messages);
    QFETCH(int, pending);
    QFETCH(QString, box_after);
    QVERIFY(OpenInactive());
    ui::Trelaymainform& window = rig_->window();
    QLineEdit& box = rig_->AddressBox();
    QPushButton& button = rig_->SetAddressButton();
    QCOMPARE(window.focusWidget(), &box);
    KeyToWindow(Qt::Key_A, Qt::ControlModifier);
    for (const QChar c : text) {
        QTest::keyClick(window.windowHandle(), c.toLatin1());
    }
    QCOMPARE(box.text(), text);

    switch (move) {
        case Move::kTab:
            KeyToWindow(Qt::Key_Tab);
            break;
        case Move::kBacktab:
            KeyToWindow(Qt::Key_Backtab, Qt::ShiftModifier);
            break;
        case Move::kPressOnButton:
            QTest::mouseClick(&button, Qt::LeftButton);
            break;
    }

    QCOMPARE(window.focusWidget(), &button);
    QStringList shown;
    for (const std::string& message : log_.shown()) {
        shown << QString::fromStdString(message);
    }
    QCOMPARE(shown, messages);
    QCOMPARE(rig_->selection.PendingPortAddress(), pending);
    QCOMPARE(box.text(), box_after);
    // The click on the button commits what the check left pending.
    if (move == Move::kPressOnButton) {
        QCOMPARE(rig_->controller.ActivePortAddress(), pending);
    }

    // The window becoming active later is no second move.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(QApplication::focusWidget(), &button);
    QCOMPARE(log_.shown().size(), static_cast<std::size_t>(messages.size()));
    // Back to the box and out again: the check runs as with any window.
    uitest::PressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), &box);
    uitest::RetypeAddress(box, QStringLiteral("$278"));
    uitest::PressKey(Qt::Key_Tab);
    QCOMPARE(rig_->selection.PendingPortAddress(), 632);
}

QTEST_MAIN(TrelaymainformFocusTest)
#include "trelaymainform_focus_test.moc"
