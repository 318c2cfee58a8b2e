// Tarnwick's own program entry, except that it quits once the window has been
// painted: the start-up figures measure the shipped start-up and nothing else.

#include <QApplication>
#include <memory>

#include "bench/first_paint_exit.h"
#include "ui/program.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    std::unique_ptr<bench::FirstPaintExit> exit_after_paint;
    return ui::RunProgram(app, [&](QWidget& window) {
        exit_after_paint = std::make_unique<bench::FirstPaintExit>(window);
    });
}
