/*
 * Tests the main window through simulated mouse and keyboard input, with a recording log in place
 * of message boxes and a probing port in place of hardware. Each test calls Open() to build a
 * window rig, acts on it, then compares tiles, focus, messages and the recorded port calls;
 * cleanup() drops the rig and empties the log, also between data rows. The address tests follow
 * two steps: leaving the box checks the text and makes it pending, and pressing the button makes
 * the pending address active. The port's during_strobe hook lets a test look at the window, or
 * queue input, in the middle of a latch.
 */
#include <memory>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include "board/number_check.h"
#include "board/port_address_selection.h"
#include "recording_message_log.h"
#include "ui/application_setup.h"
#include "ui/relay_tile.h"
#include "window_rig.h"

using testsupport::LatchCalls;
using testsupport::Read;
using testsupport::Write;
using uitest::Describe;
using uitest::PressKey;
using uitest::RelayCaption;

namespace {

// The base address in use after start-up, 888 in decimal; latches are expected here until another
// address is committed.
constexpr std::uint32_t kLpt1 = 0x378;

const QString kPortMessage = QString::fromLatin1(board::kNotAStandardPortMessage);
const QString kNumberMessage = QString::fromLatin1(board::kNotANumberMessage);
// Written out here, unlike the two messages above, so a change to the wording or the maximum has
// to be repeated in this test.
const QString kRangeMessage = QStringLiteral("Number out of range, maximum 1024");

// How a data row moves the focus from the address box to the button, and how it then presses the
// button. kNone goes with kPressOnButton, where the one click does both.
enum class Leave { kTab, kBacktab, kPressOnButton };
enum class Commit { kClick, kSpace, kReturn, kEnter, kNone };

// Converts the log to a QStringList, so that one QCOMPARE checks the number, order and text of the
// messages together.
QStringList Messages(const testsupport::RecordingMessageLog& log) {
    QStringList shown;
    for (const std::string& text : log.shown()) {
        shown << QString::fromStdString(text);
    }
    return shown;
}

}  // namespace

// Needed to use the enums as test data columns. The macro has to stand outside any namespace,
// hence after the unnamed one closes.
Q_DECLARE_METATYPE(Leave)
Q_DECLARE_METATYPE(Commit)

class TrelaymainformTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void opensAsDesigned();
    void layout_data();
    void layout();
    void scrollsOnlyWhenSmallerThanTheControls();
    void paintsTilesAsPanels();
    void tilesFollowThePalette();
    void tileTogglesItsRelay_data();
    void tileTogglesItsRelay();
    void allTilesLatchFirst_data();
    void allTilesLatchFirst();
    void clicksWaitForTheLatch();
    void onlyTheBoxAndTheButtonTakeTheFocus();
    void tileClickLeavesTheFocus_data();
    void tileClickLeavesTheFocus();
    void addressIsCommitted_data();
    void addressIsCommitted();
    void rejectedAddress_data();
    void rejectedAddress();
    void rejectionKeepsTheEarlierPendingAddress();
    void focusLossWithoutMoveDoesNotValidate_data();
    void focusLossWithoutMoveDoesNotValidate();
    void menusOpenByAccessKeys();
    void f1AsksForHelpOnlyInAMenu_data();
    void f1AsksForHelpOnlyInAMenu();

private:
    // Builds and shows the window, handing before_start on to the rig so a test can prepare the
    // port. Returns false if the window did not become active, so callers wrap it in QVERIFY.
    bool Open(const std::function<void(uitest::ProbingPort&)>& before_start = {});

    // Declared before rig_, so the log outlives the window that reports to it.
    testsupport::RecordingMessageLog log_;
    std::unique_ptr<uitest::WindowRig> rig_;
};

void TrelaymainformTest::initTestCase() {
    ui::SetUpApplication(*qApp);
}

// Runs after every data row too. Without the Clear() a message from one row would be counted in
// the next, since the log belongs to the test object and not to the rig.
void TrelaymainformTest::cleanup() {
    rig_.reset();
    log_.Clear();
}

// This is not done in init() because opensAsDesigned() has to preset registers and change the
// working folder before the window exists.
bool TrelaymainformTest::Open(const std::function<void(uitest::ProbingPort&)>& before_start) {
    rig_ = std::make_unique<uitest::WindowRig>(log_, before_start);
    return rig_->ShowAndActivate();
}

void TrelaymainformTest::opensAsDesigned() {
    // Starting in an unrelated folder shows that the help file path is built from the executable's
    // folder and not from the current one.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString working_folder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    // The board holds relays and control bits from an earlier run.
    const bool opened = Open([](uitest::ProbingPort& port) {
        // 0x378 is the data register and 0x37A, two above it, the control register.
        port.SetRegister(0x378, 0xA5);
        port.SetRegister(0x37A, 0x20);
    });
    // Restored before the result of Open() is checked: a failing QVERIFY returns at once and would
    // leave later tests in the temporary folder.
    QVERIFY(QDir::setCurrent(working_folder));
    QVERIFY(opened);
    ui::Trelaymainform& window = rig_->window();

    QCOMPARE(window.windowTitle(), QStringLiteral("Tarnwick"));
    // The frame geometry includes the title bar and borders, so this fixes the outer size of the
    // window and not that of its client area.
    QCOMPARE(window.frameGeometry(), QRect(332, 145, 570, 346));
    QVERIFY(!window.windowIcon().isNull());

    // Start-up sets up the control register and leaves the data register be.
    QCOMPARE(Describe(rig_->port.calls()), Describe({Read(0x37A, 0x20), Write(0x37A, 0xFF)}));
    // The tiles do not reflect what the board holds. 0xA5 has bits 0, 2, 5 and 7 set, which stand
    // for relays 1, 3, 6 and 8, yet all eight tiles start as off.
    for (int relay = 1; relay <= 8; ++relay) {
        QCOMPARE(rig_->RelayTile(relay).Caption(), RelayCaption(relay, false));
        QCOMPARE(rig_->RelayTile(relay).Color(), uitest::ButtonFace(window));
    }
    // 888 is 0x378 in decimal. Pending and active address agree at the start, so pressing the
    // button straight away changes nothing.
    QCOMPARE(rig_->selection.PendingPortAddress(), 888);
    QCOMPARE(rig_->controller.ActivePortAddress(), 888);

    QLineEdit& box = rig_->AddressBox();
    QCOMPARE(QApplication::focusWidget(), &box);
    QCOMPARE(box.text(), QStringLiteral("$378"));
    // The text starts out fully selected, so typing replaces it.
    QCOMPARE(box.selectedText(), QStringLiteral("$378"));

    // Beside the executable, wherever the program was started from.
    QCOMPARE(rig_->help.registered,
             std::vector<QString>{QCoreApplication::applicationDirPath() + "/tarnwick.hlp"});
    // Registering the help file must not open it; contexts fills up only on a request for help.
    QVERIFY(rig_->help.contexts.empty());
    QVERIFY(log_.shown().empty());
}

// One row per control, keyed by object name. The relay tiles form a grid of four columns, 104
// apart, and two rows, 80 apart: Port7 is in the third column of the second row, at x = 88 + 2 *
// 104 = 296 and y = 24 + 80 = 104.
void TrelaymainformTest::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");

    QTest::newRow("Label1") << "Label1" << QRect(40, 216, 81, 13) << "LPT port address";
    QTest::newRow("lptportbase") << "lptportbase" << QRect(128, 216, 41, 21) << "$378";
    QTest::newRow("Port1") << "Port1" << QRect(88, 24, 81, 57) << "Port 1 off";
    QTest::newRow("Port2") << "Port2" << QRect(192, 24, 81, 57) << "Port 2 off";
    QTest::newRow("Port3") << "Port3" << QRect(296, 24, 81, 57) << "Port 3 off";
    QTest::newRow("Port4") << "Port4" << QRect(400, 24, 81, 57) << "Port 4 off";
    QTest::newRow("Port5") << "Port5" << QRect(88, 104, 81, 57) << "Port 5 off";
    QTest::newRow("Port6") << "Port6" << QRect(192, 104, 81, 57) << "Port 6 off";
    QTest::newRow("Port7") << "Port7" << QRect(296, 104, 81, 57) << "Port 7 off";
    QTest::newRow("Port8") << "Port8" << QRect(400, 104, 81, 57) << "Port 8 off";
    QTest::newRow("AllOff") << "AllOff" << QRect(296, 200, 81, 49) << "All off";
    QTest::newRow("AllOn") << "AllOn" << QRect(400, 200, 81, 49) << "All On";
    QTest::newRow("SetPortAddress") << "SetPortAddress" << QRect(192, 216, 65, 25) << "Set address";
}

// Opens a new window for each row, finds the control by name and compares its place and its
// caption.
void TrelaymainformTest::layout() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QVERIFY(Open());
    ui::Trelaymainform& window = rig_->window();

    // A renamed object would yield null here, so the object names in the table are part of what
    // the window has to keep.
    auto* control = window.findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    // Positions count from the top-left of the client area under the menu.
    const QWidget* client_area = window.centralWidget();
    // Ties the origin of the table's coordinates to the lower edge of the menu bar.
    QCOMPARE(client_area->mapTo(&window, QPoint(0, 0)).y(), window.menuBar()->height());
    // mapTo() adds up the offsets of all parents between the control and the client area, so the
    // result does not depend on how the controls are nested.
    QCOMPARE(QRect(control->mapTo(client_area, QPoint(0, 0)), control->size()), geometry);
    QVERIFY(control->isVisible());

    // Each kind of control has its own way to read the caption. A control of some other class
    // leaves this empty and fails the comparison, as no row expects an empty caption.
    QString shown;
    if (auto* tile = qobject_cast<ui::RelayTile*>(control)) {
        shown = tile->Caption();
    } else if (auto* box = qobject_cast<QLineEdit*>(control)) {
        shown = box->text();
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        shown = label->text();
    } else if (auto* button = qobject_cast<QPushButton*>(control)) {
        shown = button->text();
    }
    QCOMPARE(shown, caption);
}

// Checks both directions: bars appear when the window is made too small and go away again when it
// grows, while the controls keep their places throughout.
void TrelaymainformTest::scrollsOnlyWhenSmallerThanTheControls() {
    QVERIFY(Open());
    ui::Trelaymainform& window = rig_->window();
    auto* area = qobject_cast<QScrollArea*>(window.centralWidget());
    QVERIFY(area != nullptr);
    ui::RelayTile& port8 = rig_->RelayTile(8);
    const QRect designed = port8.geometry();
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    QVERIFY(!area->verticalScrollBar()->isVisible());

    // The controls reach to x = 481 (Port8: 400 + 81) and y = 249 (AllOn: 200 + 49), so 300 by 200
    // is too small both ways.
    window.resize(300, 200);
    // The scroll bars follow the resize only once the layout has run, so this waits; the second
    // bar can then be checked directly.
    QTRY_VERIFY(area->horizontalScrollBar()->isVisible());
    QVERIFY(area->verticalScrollBar()->isVisible());
    // Scrolling moves the widget that holds the tiles, so a tile's geometry within its parent must
    // stay as designed.
    QCOMPARE(port8.geometry(), designed);
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    // Scrolled to the end, the far corner of the controls is just in view.
    const QPoint far_corner = port8.mapTo(area->viewport(), QPoint(port8.width(), 0));
    // The mapped point is one past the tile's last column. Its being equal to the viewport width
    // means the scrolled area ends exactly at Port8's right edge, with no margin.
    QCOMPARE(far_corner.x(), area->viewport()->width());

    window.resize(800, 500);
    QTRY_VERIFY(!area->horizontalScrollBar()->isVisible());
    QVERIFY(!area->verticalScrollBar()->isVisible());
    QCOMPARE(port8.geometry(), designed);
}

// Compares single pixels of a rendered window, for one tile that is off (1) and one that is on
// (5), so both face colours are covered.
void TrelaymainformTest::paintsTilesAsPanels() {
    QVERIFY(Open());
    ui::Trelaymainform& window = rig_->window();
    QTest::mouseClick(&rig_->RelayTile(5), Qt::LeftButton);

    const QImage shot = window.grab().toImage();
    // Reads a pixel given in a widget's own coordinates. The image is in device pixels, so the
    // position is scaled: at a ratio of 2, window point (10, 10) is image point (20, 20).
    const auto pixel = [&](const QWidget& widget, QPoint at) {
        return shot.pixel(widget.mapTo(&window, at) * shot.devicePixelRatio());
    };
    const QPalette& palette = window.palette();
    const QWidget& background = *window.centralWidget();
    // (10, 10) lies above and to the left of every control, so it shows plain background.
    QCOMPARE(pixel(background, QPoint(10, 10)), palette.color(QPalette::Button).rgb());
    for (int relay : {1, 5}) {
        const ui::RelayTile& tile = rig_->RelayTile(relay);
        const QRgb face = relay == 5 ? uitest::Red().rgb() : palette.color(QPalette::Button).rgb();
        // A one-pixel raised bevel round the tile's own face colour.
        QCOMPARE(pixel(tile, QPoint(0, 0)), palette.color(QPalette::Light).rgb());
        // The bevel is light at the top left and dark at the bottom right. For an 81 by 57 tile
        // the last pixel is (80, 56), and (79, 55) further down must already be face colour, which
        // limits the bevel to one pixel.
        QCOMPARE(pixel(tile, QPoint(tile.width() - 1, tile.height() - 1)),
                 palette.color(QPalette::Dark).rgb());
        QCOMPARE(pixel(tile, QPoint(1, 1)), face);
        QCOMPARE(pixel(tile, QPoint(tile.width() - 2, tile.height() - 2)), face);
        // The caption sits on the tile's middle line, with face above and below.
        bool caption_on_middle_line = false;
        // Looks along the middle row, y = 57 / 2 = 28, for at least one pixel that is not face
        // colour. The loop leaves out the first and last column, where the bevel would count as a
        // hit.
        for (int x = 1; x < tile.width() - 1; ++x) {
            caption_on_middle_line |= pixel(tile, QPoint(x, tile.height() / 2)) != face;
        }
        QVERIFY(caption_on_middle_line);
        // Rows 4 and 52 must be face colour all the way across, so a caption that is too tall or
        // off centre fails here.
        for (int x = 1; x < tile.width() - 1; ++x) {
            QCOMPARE(pixel(tile, QPoint(x, 4)), face);
            QCOMPARE(pixel(tile, QPoint(x, tile.height() - 5)), face);
        }
    }
}

// Tiles that are off must take on a new button colour, both in Color() and on screen, while a tile
// that is on stays red.
void TrelaymainformTest::tilesFollowThePalette() {
    QVERIFY(Open());
    ui::Trelaymainform& window = rig_->window();
    // Relay 5 on; relay 2 on and off again, so its face was set by a handler.
    QTest::mouseClick(&rig_->RelayTile(5), Qt::LeftButton);
    QTest::mouseClick(&rig_->RelayTile(2), Qt::LeftButton);
    QTest::mouseClick(&rig_->RelayTile(2), Qt::LeftButton);
    // Puts the palette back on every way out, including the early return of a failing QCOMPARE.
    // The palette belongs to the application, so a left-over change would reach the tests that
    // follow.
    struct PaletteRestorer {
        const QPalette saved = QApplication::palette();
        ~PaletteRestorer() { QApplication::setPalette(saved); }
    } restorer;
    const QColor face(0x20, 0x60, 0xA0);
    // If the new colour equalled the old one, the checks below would pass without any change
    // having taken effect.
    QVERIFY(uitest::ButtonFace(window) != face);
    QPalette changed = QApplication::palette();
    changed.setColor(QPalette::Button, face);

    // As a desktop's change of colour scheme does.
    QApplication::setPalette(changed);

    // Waits until the window has taken over the new palette; only then is the picture worth
    // taking.
    QTRY_COMPARE(uitest::ButtonFace(window), face);
    const QImage shot = window.grab().toImage();
    // Samples at (4, 4), which is inside the bevel and above the caption.
    const auto face_of = [&](const QWidget& widget) {
        return QColor(shot.pixel(widget.mapTo(&window, QPoint(4, 4)) * shot.devicePixelRatio()));
    };
    QCOMPARE(face_of(*window.centralWidget()), face);
    // Covers a tile never clicked, one whose face was set by switching it off, and the two tiles
    // that belong to no single relay.
    for (const char* name : {"Port1", "Port2", "AllOff", "AllOn"}) {
        QCOMPARE(face_of(rig_->Tile(name)), face);
        QCOMPARE(rig_->Tile(name).Color(), face);
    }
    QCOMPARE(face_of(rig_->RelayTile(5)), uitest::Red());
    // Switching off after the change must use the current button colour, not one remembered from
    // when the window opened.
    QTest::mouseClick(&rig_->RelayTile(5), Qt::LeftButton);
    QCOMPARE(rig_->RelayTile(5).Color(), face);
}

void TrelaymainformTest::tileTogglesItsRelay_data() {
    QTest::addColumn<int>("relay");
    for (int relay = 1; relay <= 8; ++relay) {
        QTest::addRow("Port%d", relay) << relay;
    }
}

// Clicks a tile on and off again and checks the byte latched, the tile's look and that nothing
// else changes.
void TrelaymainformTest::tileTogglesItsRelay() {
    QFETCH(int, relay);
    QVERIFY(Open());
    const QColor face = uitest::ButtonFace(rig_->window());
    ui::RelayTile& tile = rig_->RelayTile(relay);
    // Relay 1 is bit 0 of the data byte; relay 5, for example, gives 1 << 4 = 0x10.
    const std::uint32_t bit = 1u << (relay - 1);
    QString caption_while_strobing;
    QColor color_while_strobing;
    // Records what the tile shows at the moment the port is strobed, which is the only way to see
    // whether the tile or the latch came first.
    rig_->port.during_strobe = [&] {
        caption_while_strobing = tile.Caption();
        color_while_strobing = tile.Color();
    };

    for (const bool on : {true, false}) {
        // Cleared on each pass, so the comparison sees the calls of this one click and not those
        // of start-up or the previous pass.
        rig_->port.ClearCalls();
        QTest::mouseClick(&tile, Qt::LeftButton);
        QCOMPARE(Describe(rig_->port.calls()), Describe(LatchCalls(kLpt1, on ? bit : 0x00)));
        QCOMPARE(tile.Caption(), RelayCaption(relay, on));
        QCOMPARE(tile.Color(), on ? uitest::Red() : face);
        // Caption and colour are set before the latch starts.
        QCOMPARE(caption_while_strobing, tile.Caption());
        QCOMPARE(color_while_strobing, tile.Color());
        // No relay but this one is ever on here, so every other tile must still read as off with
        // the plain face.
        for (int other = 1; other <= 8; ++other) {
            if (other != relay) {
                QCOMPARE(rig_->RelayTile(other).Caption(), RelayCaption(other, false));
                QCOMPARE(rig_->RelayTile(other).Color(), face);
            }
        }
    }
    QCOMPARE(rig_->Tile("AllOff").Caption(), QStringLiteral("All off"));
    QCOMPARE(rig_->Tile("AllOn").Caption(), QStringLiteral("All On"));
}

void TrelaymainformTest::allTilesLatchFirst_data() {
    QTest::addColumn<QString>("tile");
    QTest::addColumn<bool>("on");
    QTest::newRow("All On") << "AllOn" << true;
    QTest::newRow("All off") << "AllOff" << false;
}

// The order is the reverse of a single tile's: the byte is latched first and the tiles are
// repainted afterwards.
void TrelaymainformTest::allTilesLatchFirst() {
    QFETCH(QString, tile);
    QFETCH(bool, on);
    QVERIFY(Open());
    const QColor face = uitest::ButtonFace(rig_->window());
    // A mixed state: relays 2 and 7 on.
    QTest::mouseClick(&rig_->RelayTile(2), Qt::LeftButton);
    // Relays 2 and 7 make 0x42, so both All On (0xFF) and All off (0x00) change some tiles and
    // leave others alone.
    QTest::mouseClick(&rig_->RelayTile(7), Qt::LeftButton);
    rig_->port.ClearCalls();
    QStringList captions_while_strobing;
    // Appends eight captions per strobe. The later comparison with a list of eight therefore also
    // shows that the click caused a single latch and not one for each relay.
    rig_->port.during_strobe = [&] {
        for (int relay = 1; relay <= 8; ++relay) {
            captions_while_strobing << rig_->RelayTile(relay).Caption();
        }
    };

    QTest::mouseClick(&rig_->Tile(tile), Qt::LeftButton);

    QCOMPARE(Describe(rig_->port.calls()), Describe(LatchCalls(kLpt1, on ? 0xFF : 0x00)));
    // The tiles change only once the latch is done.
    QStringList before;
    for (int relay = 1; relay <= 8; ++relay) {
        // The captions expected during the strobe are those of the mixed state, whichever tile was
        // clicked.
        before << RelayCaption(relay, relay == 2 || relay == 7);
    }
    QCOMPARE(captions_while_strobing, before);
    for (int relay = 1; relay <= 8; ++relay) {
        QCOMPARE(rig_->RelayTile(relay).Caption(), RelayCaption(relay, on));
        QCOMPARE(rig_->RelayTile(relay).Color(), on ? uitest::Red() : face);
    }
    // The two tiles are plain push areas: they never take on the on or off look of a relay.
    QCOMPARE(rig_->Tile("AllOff").Caption(), QStringLiteral("All off"));
    QCOMPARE(rig_->Tile("AllOn").Caption(), QStringLiteral("All On"));
    QCOMPARE(rig_->Tile("AllOff").Color(), face);
    QCOMPARE(rig_->Tile("AllOn").Color(), face);
}

// Input that arrives during a latch must be handled after it and in order, or the register writes
// of two latches would mix.
void TrelaymainformTest::clicksWaitForTheLatch() {
    QVERIFY(Open());
    rig_->port.ClearCalls();
    // While the first latch strobes, the operator clicks three more tiles;
    // the clicks queue up like any input that arrives meanwhile.
    const auto queue_click = [&](const char* name) {
        ui::RelayTile& tile = rig_->Tile(name);
        const QPoint at(20, 20);
        // A click is a press followed by a release. The button counts as held in the press event
        // but no longer in the release event.
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held =
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            // Posting only queues the event, whereas QTest::mouseClick would deliver it in the
            // middle of the latch. The event queue takes ownership, so the event has to come from
            // new.
            QCoreApplication::postEvent(
                &tile, new QMouseEvent(type, at, tile.mapToGlobal(at), Qt::LeftButton, held,
                                       Qt::NoModifier));
        }
    };
    int strobes = 0;
    rig_->port.during_strobe = [&] {
        // Only the first strobe queues clicks. Without this test the latches caused by the queued
        // clicks would queue further ones without end.
        if (strobes++ == 0) {
            queue_click("Port2");
            queue_click("Port3");
            queue_click("AllOff");
        }
    };

    QTest::mouseClick(&rig_->RelayTile(1), Qt::LeftButton);
    // Runs the event loop until the queued clicks are worked off: one strobe each for Port1,
    // Port2, Port3 and AllOff.
    QTRY_COMPARE(strobes, 4);

    std::vector<testsupport::PortCall> expected;
    // The state builds up over the clicks: relay 1 gives 0x01, relay 2 makes it 0x03, relay 3
    // makes it 0x07, and AllOff clears it. The calls must match as four whole latches, one after
    // another.
    for (const std::uint32_t byte : {0x01u, 0x03u, 0x07u, 0x00u}) {
        const std::vector<testsupport::PortCall> latch = LatchCalls(kLpt1, byte);
        expected.insert(expected.end(), latch.begin(), latch.end());
    }
    QCOMPARE(Describe(rig_->port.calls()), Describe(expected));
    QCOMPARE(rig_->RelayTile(3).Caption(), RelayCaption(3, false));
}

void TrelaymainformTest::onlyTheBoxAndTheButtonTakeTheFocus() {
    QVERIFY(Open());
    ui::Trelaymainform& window = rig_->window();
    QLineEdit& box = rig_->AddressBox();
    QPushButton& button = rig_->SetAddressButton();

    QList<QWidget*> focusable;
    const QList<QWidget*> widgets = window.findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        // Menus are child objects of the window but windows of their own, so comparing window()
        // leaves them out of the search.
        if (widget->window() == &window && widget->focusPolicy() != Qt::NoFocus) {
            focusable << widget;
        }
    }
    QCOMPARE(focusable.size(), 2);
    QVERIFY(focusable.contains(&box) && focusable.contains(&button));

    // With just two stops, Tab and Shift+Tab both lead from the box to the button and back. Each
    // pass ends where it began, so the second can start from the box.
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
        QCOMPARE(QApplication::focusWidget(), &box);
        PressKey(key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(QApplication::focusWidget(), &button);
        PressKey(key, key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(QApplication::focusWidget(), &box);
        // Coming back by keyboard selects the whole text again.
        QCOMPARE(box.selectedText(), box.text());
    }
    // Tab did check the text on the way out, but the untouched $378 is a standard address and
    // raises no message.
    QVERIFY(log_.shown().empty());
}

void TrelaymainformTest::tileClickLeavesTheFocus_data() {
    QTest::addColumn<bool>("on_button");
    QTest::newRow("focus in the address box") << false;
    QTest::newRow("focus on the button") << true;
}

// A click on a tile must switch relays without taking the focus, because leaving the address box
// would check its text.
void TrelaymainformTest::tileClickLeavesTheFocus() {
    QFETCH(bool, on_button);
    QVERIFY(Open());
    QLineEdit& box = rig_->AddressBox();
    QWidget* focused = &box;
    if (on_button) {
        PressKey(Qt::Key_Tab);
        focused = &rig_->SetAddressButton();
        QCOMPARE(QApplication::focusWidget(), focused);
    } else {
        // A text that would be rejected if it were checked.
        uitest::RetypeAddress(box, QStringLiteral("$300"));
    }

    QTest::mouseClick(&rig_->RelayTile(4), Qt::LeftButton);
    QTest::mouseClick(&rig_->Tile("AllOn"), Qt::LeftButton);

    QCOMPARE(QApplication::focusWidget(), focused);
    QCOMPARE(rig_->RelayTile(4).Caption(), RelayCaption(4, true));
    // Relay 4 was on already when AllOn was clicked, so the state ends as 0xFF.
    QCOMPARE(rig_->controller.RelayState(), 0xFFu);
    // $300 is still there. A check would have replaced it with $378 and logged a message.
    QCOMPARE(box.text(), on_button ? QStringLiteral("$378") : QStringLiteral("$300"));
    QVERIFY(log_.shown().empty());
}

// Each row gives a text, a way to leave the box, a way to press the button and the resulting base.
// The texts cover $ and 0X as hexadecimal prefixes as well as plain decimal, where 632 is 0x278.
void TrelaymainformTest::addressIsCommitted_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Leave>("leave");
    QTest::addColumn<Commit>("commit");
    QTest::addColumn<std::uint32_t>("base");

    QTest::newRow("$278, Tab, click") << "$278" << Leave::kTab << Commit::kClick << 0x278u;
    QTest::newRow("632, Shift+Tab, Space") << "632" << Leave::kBacktab << Commit::kSpace << 0x278u;
    QTest::newRow("$3BC, Tab, Return") << "$3BC" << Leave::kTab << Commit::kReturn << 0x3BCu;
    QTest::newRow("0X3BC, Tab, keypad Enter") << "0X3BC" << Leave::kTab << Commit::kEnter << 0x3BCu;
    QTest::newRow("$278, one click on the button")
        << "$278" << Leave::kPressOnButton << Commit::kNone << 0x278u;
}

void TrelaymainformTest::addressIsCommitted() {
    QFETCH(QString, text);
    QFETCH(Leave, leave);
    QFETCH(Commit, commit);
    QFETCH(std::uint32_t, base);
    QVERIFY(Open());
    QLineEdit& box = rig_->AddressBox();
    QPushButton& button = rig_->SetAddressButton();
    // Switches relay 2 on at the old port, so the last step can show that the relay state survives
    // the change of address.
    QTest::mouseClick(&rig_->RelayTile(2), Qt::LeftButton);
    uitest::RetypeAddress(box, text);
    rig_->port.ClearCalls();

    switch (leave) {
        case Leave::kTab:
            PressKey(Qt::Key_Tab);
            break;
        case Leave::kBacktab:
            PressKey(Qt::Key_Backtab, Qt::ShiftModifier);
            break;
        case Leave::kPressOnButton:
            // The press moves the focus and so checks the text; the release then completes the
            // click and commits the address.
            QTest::mouseClick(&button, Qt::LeftButton);
            break;
    }
    QCOMPARE(QApplication::focusWidget(), &button);
    // By now the text has been checked, whichever way the box was left. It stays as typed: 632 is
    // not rewritten as $278.
    QCOMPARE(rig_->selection.PendingPortAddress(), static_cast<std::int32_t>(base));
    QCOMPARE(box.text(), text);
    switch (commit) {
        case Commit::kClick:
            // Leaving the box made the new address pending only, so the old one is still active
            // until the button is clicked.
            QCOMPARE(rig_->controller.ActivePortAddress(), 888);
            QTest::mouseClick(&button, Qt::LeftButton);
            break;
        case Commit::kSpace:
            PressKey(Qt::Key_Space);
            break;
        case Commit::kReturn:
            PressKey(Qt::Key_Return);
            break;
        case Commit::kEnter:
            PressKey(Qt::Key_Enter, Qt::KeypadModifier);
            break;
        case Commit::kNone:
            break;
    }
    QCOMPARE(rig_->controller.ActivePortAddress(), static_cast<std::int32_t>(base));
    QVERIFY(log_.shown().empty());
    // Switching ports touches no port and changes no tile.
    QVERIFY(rig_->port.calls().empty());
    QCOMPARE(rig_->RelayTile(2).Caption(), RelayCaption(2, true));
    QCOMPARE(rig_->RelayTile(2).Color(), uitest::Red());

    QTest::mouseClick(&rig_->RelayTile(1), Qt::LeftButton);
    // The first latch at the new base carries the whole state: relay 2 from before (0x02) plus
    // relay 1 (0x01) gives 0x03.
    QCOMPARE(Describe(rig_->port.calls()), Describe(LatchCalls(base, 0x03)));
}

// A text that is no number or is too large stays in the box, while a valid number that is no
// standard port is replaced by $378. $401 is 1025, one above the maximum. An empty text gets the
// port message, not the number message.
void TrelaymainformTest::rejectedAddress_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown_after");

    QTest::newRow("not a number") << "abc" << kNumberMessage << "abc";
    QTest::newRow("out of range") << "$401" << kRangeMessage << "$401";
    QTest::newRow("no standard port") << "$300" << kPortMessage << "$378";
    QTest::newRow("empty") << "" << kPortMessage << "$378";
}

void TrelaymainformTest::rejectedAddress() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    QFETCH(QString, shown_after);
    QVERIFY(Open());
    QLineEdit& box = rig_->AddressBox();
    uitest::RetypeAddress(box, text);

    PressKey(Qt::Key_Tab);

    QCOMPARE(Messages(log_), QStringList{message});
    QCOMPARE(box.text(), shown_after);
    QCOMPARE(QApplication::focusWidget(), &rig_->SetAddressButton());
    // The rejected text never became pending, so pressing the button commits 888 once more, and
    // without a second message.
    PressKey(Qt::Key_Space);
    QCOMPARE(rig_->controller.ActivePortAddress(), 888);
    QCOMPARE(Messages(log_), QStringList{message});
}

// A rejection resets the text in the box but not the pending address, so the two can differ: here
// the box shows $378 while $3BC is what the button commits.
void TrelaymainformTest::rejectionKeepsTheEarlierPendingAddress() {
    QVERIFY(Open());
    QLineEdit& box = rig_->AddressBox();
    uitest::RetypeAddress(box, QStringLiteral("$3BC"));
    PressKey(Qt::Key_Tab);
    PressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    uitest::RetypeAddress(box, QStringLiteral("$300"));
    PressKey(Qt::Key_Tab);
    QCOMPARE(Messages(log_), QStringList{kPortMessage});
    QCOMPARE(box.text(), QStringLiteral("$378"));

    rig_->port.ClearCalls();
    QTest::mouseClick(&rig_->SetAddressButton(), Qt::LeftButton);
    // 956 is 0x3BC, the address accepted before the rejection.
    QCOMPARE(rig_->controller.ActivePortAddress(), 956);
    QTest::mouseClick(&rig_->RelayTile(1), Qt::LeftButton);
    QCOMPARE(Describe(rig_->port.calls()), Describe(LatchCalls(0x3BC, 0x01)));
}

// Each row names an action that a branch in the test carries out. A new row needs its own branch;
// without one no input is sent and the row passes without testing anything.
void TrelaymainformTest::focusLossWithoutMoveDoesNotValidate_data() {
    QTest::addColumn<QString>("action");

    QTest::newRow("File menu by keyboard") << "alt-f";
    QTest::newRow("Help menu by mouse") << "help-click";
    QTest::newRow("About") << "about";
    QTest::newRow("another window activated") << "deactivate";
    QTest::newRow("the box's own context menu") << "context-menu";
    QTest::newRow("Return in the box") << "return";
    QTest::newRow("Escape in the box") << "escape";
}

// The box's text is checked only when the focus moves on within the window. Menus, another window,
// Return and Escape must leave both the text and the pending address alone.
void TrelaymainformTest::focusLossWithoutMoveDoesNotValidate() {
    QFETCH(QString, action);
    QVERIFY(Open());
    ui::Trelaymainform& window = rig_->window();
    QLineEdit& box = rig_->AddressBox();
    // A standard address that would become pending if it were checked.
    uitest::RetypeAddress(box, QStringLiteral("$278"));

    // Escape closes a menu and leaves the menu bar in keyboard mode (as on
    // Windows); a second Escape leaves that.
    if (action == "alt-f") {
        PressKey(Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        PressKey(Qt::Key_Escape);
        PressKey(Qt::Key_Escape);
    } else if (action == "help-click") {
        QMenuBar* bar = window.menuBar();
        auto* help = window.findChild<QMenu*>(QStringLiteral("Help1"));
        // The titles in a menu bar are actions and not widgets, so the click is aimed at the
        // centre of the rectangle the bar reports for this one.
        QTest::mouseClick(bar, Qt::LeftButton, {},
                          bar->actionGeometry(help->menuAction()).center());
        QTRY_COMPARE(QApplication::activePopupWidget(), help);
        PressKey(Qt::Key_Escape);
        PressKey(Qt::Key_Escape);
    } else if (action == "about") {
        PressKey(Qt::Key_H, Qt::AltModifier);
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        PressKey(Qt::Key_A);
    } else if (action == "deactivate") {
        QWidget other;
        other.setGeometry(10, 10, 100, 50);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        // Makes sure the window really lost its active state; otherwise this row would prove
        // nothing.
        QVERIFY(!window.isActiveWindow());
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    } else if (action == "context-menu") {
        QTest::mouseClick(&box, Qt::RightButton);
        QTRY_VERIFY(QApplication::activePopupWidget() != nullptr);
        PressKey(Qt::Key_Escape);
    } else if (action == "return") {
        PressKey(Qt::Key_Return);
    } else if (action == "escape") {
        PressKey(Qt::Key_Escape);
    }
    // All branches meet here. Focus returns to the box only once no popup is left, and that may
    // take a few events.
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);

    const QStringList shown = Messages(log_);
    // About is the one action that shows a message of its own; exactly one entry means that no
    // validation message came with it.
    if (action == "about") {
        QCOMPARE(shown.size(), 1);
        QVERIFY(shown.first().startsWith("Tarnwick V1.0, "));
        QVERIFY(shown.first().contains("the Tarnwick developers"));
        QVERIFY(shown.first().contains("2026"));
        QVERIFY(shown.first().contains("https://tarnwick.org"));
    } else {
        QCOMPARE(shown, QStringList{});
    }
    QTRY_COMPARE(QApplication::focusWidget(), &box);
    QCOMPARE(box.text(), QStringLiteral("$278"));
    // Had the text been checked, this would be 632 ($278).
    QCOMPARE(rig_->selection.PendingPortAddress(), 888);
    QCOMPARE(rig_->controller.ActivePortAddress(), 888);
    // The two calls are the read and the write of the control register at start-up, so none of the
    // actions reached the port.
    QCOMPARE(rig_->port.calls().size(), std::size_t{2});
}

void TrelaymainformTest::menusOpenByAccessKeys() {
    QVERIFY(Open());
    ui::Trelaymainform& window = rig_->window();
    auto* file = window.findChild<QMenu*>(QStringLiteral("File1"));
    auto* help = window.findChild<QMenu*>(QStringLiteral("Help1"));
    QVERIFY(file != nullptr && help != nullptr);

    PressKey(Qt::Key_F, Qt::AltModifier);
    QTRY_COMPARE(QApplication::activePopupWidget(), file);
    PressKey(Qt::Key_Escape);
    PressKey(Qt::Key_Escape);
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    PressKey(Qt::Key_H, Qt::AltModifier);
    QTRY_COMPARE(QApplication::activePopupWidget(), help);
    // The A key works only while the Help menu is open. It closes the menu and logs the About
    // message, which accounts for the single entry.
    PressKey(Qt::Key_A);
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    QCOMPARE(log_.shown().size(), std::size_t{1});

    // No item has a shortcut key of its own.
    const QList<QAction*> actions = window.findChildren<QAction*>();
    for (const QAction* action : actions) {
        // Passes the action's text along, so a failure names the menu item that has a shortcut.
        QVERIFY2(action->shortcuts().isEmpty(), qPrintable(action->text()));
    }
}

// A context of 0 stands for one help request made from a menu; the empty list means F1 in the
// window asks for nothing.
void TrelaymainformTest::f1AsksForHelpOnlyInAMenu_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<std::vector<int>>("contexts");

    QTest::newRow("in the window") << "window" << std::vector<int>{};
    QTest::newRow("in the File menu") << "File1" << std::vector<int>{0};
    QTest::newRow("in the Help menu") << "Help1" << std::vector<int>{0};
}

void TrelaymainformTest::f1AsksForHelpOnlyInAMenu() {
    QFETCH(QString, where);
    QFETCH(std::vector<int>, contexts);
    QVERIFY(Open());
    if (where != "window") {
        // The row's text doubles as the menu's object name, so the same value picks the access key
        // and finds the menu that should have opened.
        PressKey(where == "File1" ? Qt::Key_F : Qt::Key_H, Qt::AltModifier);
        QTRY_COMPARE(QApplication::activePopupWidget(), rig_->window().findChild<QMenu*>(where));
    }

    PressKey(Qt::Key_F1);

    QCOMPARE(rig_->help.contexts, contexts);
    // The help file is registered once, when the window opens; asking for help must not register
    // it again.
    QCOMPARE(rig_->help.registered.size(), std::size_t{1});
    QVERIFY(log_.shown().empty());
}

// The class with Q_OBJECT is defined in this source, so the generated moc code has to be included
// after it.
QTEST_MAIN(TrelaymainformTest)
#include "trelaymainform_test.moc"
