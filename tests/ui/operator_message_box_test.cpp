/*
 * Checks a message box as the operator meets it: what it shows, which inputs close it and that it
 * blocks another window of the program. A MessageBoxCloser is set up before each ShowMessage call,
 * because the tests expect that call to return only once the box has been closed from its event
 * loop. What the closer recorded, and what reached the other window, is checked after the return.
 */
#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "message_box_closer.h"
#include "ui/operator_message_box.h"

// This test's executable is called "OperatorMessageBox.Test", so the
// application's title it must show is "Operatormessagebox".
class OperatorMessageBoxTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheOperatorMessage();
    void closes_data();
    void closes();
    void otherWindowsTakeNoInputWhileOpen();
};

void OperatorMessageBoxTest::showsTheOperatorMessage() {
    // An active window in a corner: the box centres on the screen, not on it.
    QWidget corner;
    corner.setGeometry(0, 0, 200, 100);
    corner.show();
    QVERIFY(QTest::qWaitForWindowActive(&corner));
    uitest::MessageBoxCloser closer(Qt::Key_Return);
    ui::OperatorMessageBox messages;

    messages.ShowMessage("Parallel port address is at $378, $278 or $3BC");

    QCOMPARE(closer.seen().size(), std::size_t{1});
    const uitest::SeenBox& box = closer.seen().front();
    QCOMPARE(box.title, QStringLiteral("Operatormessagebox"));
    QCOMPARE(box.text, QStringLiteral("Parallel port address is at $378, $278 or $3BC"));
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QVERIFY(!box.has_icon_pixmap);
    QCOMPARE(box.buttons, QStringList{"OK"});
    QVERIFY(box.button_is_default);
    QVERIFY(box.button_is_escape);
    QVERIFY(box.button_has_focus);
    QCOMPARE(box.modality, Qt::ApplicationModal);
    // Both centres come from QRect's integer arithmetic, so the comparison is exact to the pixel.
    QCOMPARE(box.frame.center(), QGuiApplication::primaryScreen()->geometry().center());
}

void OperatorMessageBoxTest::closes_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
    QTest::newRow("Space") << int(Qt::Key_Space);
    // The other rows hold real key codes, so 0 is free to select the mouse click in closes().
    QTest::newRow("a click on OK") << 0;
}

void OperatorMessageBoxTest::closes() {
    QFETCH(int, key);
    uitest::MessageBoxCloser closer([key](QMessageBox& box) {
        if (key == 0) {
            QTest::mouseClick(box.buttons().first(), Qt::LeftButton);
        } else {
            // Qt reports the keypad's Enter with KeypadModifier, so the simulated key carries it
            // too.
            const Qt::KeyboardModifiers modifiers =
                key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
            QTest::keyClick(box.windowHandle(), Qt::Key(key), modifiers);
        }
    });
    ui::OperatorMessageBox messages;

    messages.ShowMessage("Not a valid number, hex or decimal expected");

    QCOMPARE(closer.seen().size(), std::size_t{1});
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void OperatorMessageBoxTest::otherWindowsTakeNoInputWhileOpen() {
    QPushButton other(QStringLiteral("Other"));
    other.setGeometry(0, 0, 120, 40);
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QSignalSpy clicked(&other, &QPushButton::clicked);
    uitest::MessageBoxCloser closer(Qt::Key_Escape);
    // Runs after the box is recorded and before Escape closes it, so both inputs arrive while the
    // box is modal. Space would click the button if the key reached it, as a focused QPushButton
    // takes Space for a click.
    closer.while_open = [&other] {
        QTest::mouseClick(&other, Qt::LeftButton);
        QTest::keyClick(other.windowHandle(), Qt::Key_Space);
    };
    ui::OperatorMessageBox messages;

    messages.ShowMessage("Number out of range, maximum 1024");

    QCOMPARE(closer.seen().size(), std::size_t{1});
    // Neither the mouse click nor the Space may get through; either one would raise the count.
    QCOMPARE(clicked.count(), 0);
    // Once the box is closed the same click gets through.
    QTRY_VERIFY(other.isActiveWindow());
    QTest::mouseClick(&other, Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
}

QTEST_MAIN(OperatorMessageBoxTest)
#include "operator_message_box_test.moc"
