/*
 * Drives a relay tile with simulated mouse and key input and checks how often it emits Clicked and
 * where the focus stays. Mouse events go to the host's window rather than to the tile, so Qt picks
 * the receiver as it does for real input, including a release outside after a press inside. init
 * and cleanup run around each data row, which gives every row a fresh window.
 */
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include "ui/relay_tile.h"

// A tile in a window beside a line edit that holds the focus.
class RelayTileTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void clicks_data();
    void clicks();
    void neverTakesTheFocus();

private:
    // In window coordinates, since the tile is a direct child of the host: with geometry (10, 10,
    // 81, 57) the centre is (50, 38).
    QPoint Inside() const { return tile_->geometry().center(); }
    // Right of the tile, whose last column is x = 90, but still inside the 200 by 120 host and
    // clear of the line edit.
    QPoint Outside() const { return QPoint(150, 40); }

    std::unique_ptr<QWidget> host_;
    QLineEdit* edit_ = nullptr;
    ui::RelayTile* tile_ = nullptr;
};

void RelayTileTest::init() {
    host_ = std::make_unique<QWidget>();
    host_->setGeometry(100, 100, 200, 120);
    edit_ = new QLineEdit(host_.get());
    edit_->setGeometry(10, 90, 60, 20);
    tile_ = new ui::RelayTile(host_.get());
    tile_->setGeometry(10, 10, 81, 57);
    tile_->SetCaption(QStringLiteral("Port 1 off"));
    edit_->setFocus();
    host_->show();
    host_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(host_.get()));
}

void RelayTileTest::cleanup() {
    // Deletes the edit and the tile as children of the host; edit_ and tile_ must not be used
    // until init sets them again.
    host_.reset();
}

void RelayTileTest::clicks_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("clicks");

    QTest::newRow("click") << QStringList{"press in", "release in"} << 1;
    QTest::newRow("released elsewhere") << QStringList{"press in", "release out"} << 0;
    QTest::newRow("pressed elsewhere") << QStringList{"press out", "release in"} << 0;
    QTest::newRow("out and back in while held")
        << QStringList{"press in", "move out", "move in", "release in"} << 1;
    // The second press of a double click must not count as another click.
    QTest::newRow("double click") << QStringList{"double click"} << 1;
    QTest::newRow("double click, then a click")
        << QStringList{"double click", "press in", "release in"} << 2;
    QTest::newRow("right button") << QStringList{"right click"} << 0;
    QTest::newRow("middle button") << QStringList{"middle click"} << 0;
}

void RelayTileTest::clicks() {
    QFETCH(QStringList, steps);
    QFETCH(int, clicks);
    QSignalSpy clicked(tile_, &ui::RelayTile::Clicked);
    QWindow* window = host_->windowHandle();

    for (const QString& step : steps) {
        // Steps that name no place, such as "right click", happen inside the tile.
        const QPoint at = step.endsWith(" out") ? Outside() : Inside();
        if (step.startsWith("press")) {
            QTest::mousePress(window, Qt::LeftButton, {}, at);
        } else if (step.startsWith("release")) {
            QTest::mouseRelease(window, Qt::LeftButton, {}, at);
        } else if (step.startsWith("move")) {
            QTest::mouseMove(window, at);
        } else if (step == "double click") {
            QTest::mouseDClick(window, Qt::LeftButton, {}, at);
        } else if (step == "right click") {
            QTest::mouseClick(window, Qt::RightButton, {}, at);
        } else if (step == "middle click") {
            QTest::mouseClick(window, Qt::MiddleButton, {}, at);
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }

    QCOMPARE(clicked.count(), clicks);
}

void RelayTileTest::neverTakesTheFocus() {
    QSignalSpy clicked(tile_, &ui::RelayTile::Clicked);
    QTest::mouseClick(host_->windowHandle(), Qt::LeftButton, {}, Inside());
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(QApplication::focusWidget(), edit_);

    // Keys never reach the tile: they stay with the focused control.
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Tab}) {
        QTest::keyClick(host_->windowHandle(), key);
    }
    QCOMPARE(clicked.count(), 1);
    // Tab was among the keys, and still the focus has not moved to the tile.
    QCOMPARE(QApplication::focusWidget(), edit_);
}

QTEST_MAIN(RelayTileTest)
#include "relay_tile_test.moc"
