/*
 * Watches a widget's native window and runs the stored action at its first expose event.
 */
#include "first_expose.h"

#include <utility>

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace ui {

FirstExpose::FirstExpose(QWidget& window, std::function<void()> action)
    : QObject(&window), action_(std::move(action)) {
    // Forces the native window into being, as windowHandle() may be null before.
    window.winId();
    window.windowHandle()->installEventFilter(this);
}

bool FirstExpose::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose) {
        // Removed before the action runs, so an expose it causes cannot start it again.
        watched->removeEventFilter(this);
        action_();
    }
    return false;
}

}  // namespace ui
