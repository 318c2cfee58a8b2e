// The program entry, driven by an operator played from inside: the real
// entry body binds the driver from the environment and runs the loop,
// while timers click and type as the mode says. Prints what it did.
//   exit:  switches relay 1 on, then File > Exit by its access keys
//   close: switches relay 1 on, then closes the window as the close box does
//   (any): closes every operator message with Return, printing it first

#include <cstdio>

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "message_box_closer.h"
#include "ui/program.h"

namespace {

void Say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

void Drive(QWidget& window, const QString& mode) {
    if (!QTest::qWaitForWindowActive(&window)) {
        Say("window never became active");
        QCoreApplication::exit(3);
        return;
    }
    auto* relay1 = window.findChild<QWidget*>(QStringLiteral("Port1"));
    QTest::mouseClick(relay1, Qt::LeftButton);
    Say(QStringLiteral("relay 1 clicked"));
    if (mode == "exit") {
        QTest::keyClick(window.windowHandle(), Qt::Key_F, Qt::AltModifier);
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_E);
        Say(QStringLiteral("still running after Exit"));
    } else if (mode == "close") {
        window.close();
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    uitest::MessageBoxCloser closer(Qt::Key_Return);
    closer.while_open = [&closer] {
        Say("message: " + closer.seen().back().title + " | " + closer.seen().back().text);
    };
    const int code = ui::RunProgram(app, [&mode](QWidget& window) {
        QTimer::singleShot(0, &window, [&window, &mode] { Drive(window, mode); });
    });
    Say(QStringLiteral("entry returned %1").arg(code));
    return code;
}
