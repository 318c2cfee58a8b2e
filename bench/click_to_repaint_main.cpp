// Clicks relay tile 1 of the real window, on the simulated board with the
// real strobe wait, and prints for every click the time from the mouse
// release to the end of the repaint that shows the tile's new colour.
// Usage: click_to_repaint CLICKS (on the offscreen platform).

#include <QApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/click_to_repaint_report.h"
#include "bench/repaint_watch.h"
#include "bench/steady_now.h"
#include "lptio/port_driver.h"
#include "lptio/posix_system_calls.h"
#include "lptio/simulated_board.h"
#include "ui/application_setup.h"
#include "ui/operator_message_box.h"
#include "ui/program.h"
#include "ui/relay_tile.h"

namespace {

// The colour the window shows inside the tile's bevel, read back from what
// the platform was given, so a click counts only once its paint is out.
QColor ShownColor(QWidget& window, const QWidget& tile) {
    const QPoint inside = tile.mapTo(&window, QPoint(3, 3));
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
    return shown.pixelColor(inside);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int clicks = argc == 2 ? std::stoi(argv[1]) : 0;
    if (clicks <= 0) {
        std::fprintf(stderr, "usage: %s CLICKS\n", argv[0]);
        return 2;
    }
    ui::SetUpApplication(app);
    lptio::PortDriver driver(std::make_shared<lptio::SimulatedBoard>(),
                             std::make_shared<lptio::PosixSystemCalls>());
    ui::OperatorMessageBox messages;
    ui::Program program(driver, messages);
    ui::Trelaymainform& window = program.relaymainform();
    window.show();
    auto* tile = window.findChild<ui::RelayTile*>(QStringLiteral("Port1"));
    if (!QTest::qWaitForWindowExposed(&window) || tile == nullptr) {
        std::fprintf(stderr, "the window did not come up with tile Port1\n");
        return 1;
    }
    bench::RepaintWatch watch(*tile);
    const QPoint centre = tile->rect().center();
    for (int click = 0; click < clicks; ++click) {
        QTest::mousePress(tile, Qt::LeftButton, Qt::NoModifier, centre);
        QCoreApplication::processEvents();
        const QColor before = tile->Color();
        watch.Arm();
        const std::int64_t released_ns = bench::SteadyNowNs();
        QTest::mouseRelease(tile, Qt::LeftButton, Qt::NoModifier, centre);
        // The repaint runs from the event loop once the handler has returned;
        // the loop iteration that delivers it ends after the flush.
        while (!watch.Painted()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        const std::int64_t painted_ns = bench::SteadyNowNs();
        if (tile->Color() == before || ShownColor(window, *tile) != tile->Color()) {
            std::fprintf(stderr, "click %d: the repaint did not show the tile's new colour\n",
                         click);
            return 1;
        }
        std::printf("%s %.3f\n", bench::kClickKey,
                    static_cast<double>(painted_ns - released_ns) / 1e6);
    }
    return 0;
}
