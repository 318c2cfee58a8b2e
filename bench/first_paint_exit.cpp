#include "bench/first_paint_exit.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <cstdio>

#include "bench/first_paint_report.h"
#include "bench/steady_now.h"

namespace bench {

FirstPaintExit::FirstPaintExit(QWidget& window) : window_(window) {
    QCoreApplication::instance()->installEventFilter(this);
}

bool FirstPaintExit::eventFilter(QObject* watched, QEvent* event) {
    if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == &window_) {
        seen_ = true;
        // Queued behind the repaint that is running now, so it fires once
        // every widget has painted and the backing store has been flushed.
        QTimer::singleShot(0, this, [] {
            std::printf("%s %lld\n", kFirstPaintKey, static_cast<long long>(SteadyNowNs()));
            std::fflush(stdout);
            QCoreApplication::quit();
        });
    }
    return false;
}

}  // namespace bench
