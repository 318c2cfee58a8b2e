// The floor for any Qt tool: a main window of Tarnwick's outer size with one
// label and nothing else, which quits once it has been painted.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "bench/first_paint_exit.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Tarnwick"), &window));
    // No window manager runs on Xvfb or offscreen, so the frame adds nothing
    // and this is the outer size as well.
    window.resize(570, 346);
    bench::FirstPaintExit exit_after_paint(window);
    window.show();
    return QApplication::exec();
}
