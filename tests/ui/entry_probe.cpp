// The program entry, driven by an operator played from inside: the real
// entry body binds the driver from the environment and runs the loop,
// while timers click and type as the mode says. Prints what it did.
//   exit:    switches relay 1 on, then File > Exit by its access keys
//   close:   switches relay 1 on, then closes the window as the close box does
//   queued:  as relay 1 is clicked, a click on relay 2 waits in the queue
//            behind its latch (for a signal sent during that latch)
//   message: switches relay 1 on, then leaves the box with "$300" in it for
//            the button, and leaves the message that brings open
//   (any):   prints every operator message; closes it with Return, but in
//            mode "message"

#include <cstdio>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "message_box_closer.h"
#include "ui/program.h"
#include "window_rig.h"

namespace {

void Say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// A click as the operator's hand makes it while a handler runs: queued.
void QueueClick(QWidget& tile) {
    const QPoint at(20, 20);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QCoreApplication::postEvent(&tile, new QMouseEvent(type, at, tile.mapToGlobal(at),
                                                           Qt::LeftButton, held, Qt::NoModifier));
    }
}

void Drive(QWidget& window, const QString& mode) {
    if (!QTest::qWaitForWindowActive(&window)) {
        Say("window never became active");
        QCoreApplication::exit(3);
        return;
    }
    if (mode == "queued") {
        QueueClick(*window.findChild<QWidget*>(QStringLiteral("Port2")));
    }
    auto* relay1 = window.findChild<QWidget*>(QStringLiteral("Port1"));
    QTest::mouseClick(relay1, Qt::LeftButton);
    Say(QStringLiteral("relay 1 clicked"));
    if (mode == "message") {
        uitest::RetypeAddress(*window.findChild<QLineEdit*>(QStringLiteral("lptportbase")),
                              QStringLiteral("$300"));
        uitest::PressKey(Qt::Key_Tab);
    } else if (mode == "exit") {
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
    uitest::MessageBoxCloser closer([&mode](QMessageBox& box) {
        if (mode != "message") {
            QTest::keyClick(box.windowHandle(), Qt::Key_Return);
        }
    });
    closer.while_open = [&closer] {
        Say("message: " + closer.seen().back().title + " | " + closer.seen().back().text);
    };
    const int code = ui::RunProgram(app, [&mode](QWidget& window) {
        QTimer::singleShot(0, &window, [&window, &mode] { Drive(window, mode); });
    });
    Say(QStringLiteral("entry returned %1").arg(code));
    return code;
}
