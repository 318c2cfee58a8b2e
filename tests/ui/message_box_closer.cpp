/*
 * Polls for an active modal message box and plays the operator's part on it. Because a timer
 * drives the polling, it also runs inside the event loop of a box that blocks its caller. A box
 * passes through recording, the optional hook and the closing action in that order, and handled_
 * keeps the next polls off it.
 */
#include "message_box_closer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>

namespace uitest {

MessageBoxCloser::MessageBoxCloser(Qt::Key key)
    : MessageBoxCloser([key](QMessageBox& box) { QTest::keyClick(box.windowHandle(), key); }) {}

MessageBoxCloser::MessageBoxCloser(std::function<void(QMessageBox&)> close)
    : close_(std::move(close)) {
    connect(&timer_, &QTimer::timeout, this, &MessageBoxCloser::Poll);
    timer_.start(5);
}

void MessageBoxCloser::Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box == handled_ || !box->isActiveWindow() ||
        !box->windowHandle()->isExposed()) {
        return;
    }
    // Set before while_open and close_, since either may process events and let the timer call
    // Poll again for the same box.
    handled_ = box;
    SeenBox seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.has_icon_pixmap = !box->iconPixmap().isNull();
    for (QAbstractButton* button : box->buttons()) {
        seen.buttons << button->text();
    }
    if (box->buttons().size() == 1) {
        QAbstractButton* only = box->buttons().first();
        seen.button_is_default = box->defaultButton() == only;
        seen.button_is_escape = box->escapeButton() == only;
        seen.button_has_focus = only->hasFocus();
    }
    seen.modality = box->windowModality();
    seen.frame = box->frameGeometry();
    seen_.push_back(seen);
    if (while_open) {
        while_open();
    }
    close_(*box);
}

}  // namespace uitest
