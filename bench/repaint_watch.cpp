/*
 * Notes paint events by filtering what the widget receives, without holding any event back.
 */
#include "bench/repaint_watch.h"

#include <QEvent>

namespace bench {

RepaintWatch::RepaintWatch(QWidget& widget) {
    widget.installEventFilter(this);
}

bool RepaintWatch::eventFilter(QObject* /*watched*/, QEvent* event) {
    if (event->type() == QEvent::Paint) {
        painted_ = true;
    }
    // False passes the event on, so the widget still paints.
    return false;
}

}  // namespace bench
