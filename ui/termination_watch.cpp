#include "termination_watch.h"

#include <QCoreApplication>
#include <QEvent>

namespace ui {

TerminationWatch::TerminationWatch(const common::TerminationSignals& termination)
    : termination_(termination), ready_(termination.ReadyFd(), QSocketNotifier::Read) {
    connect(&ready_, &QSocketNotifier::activated, this, &TerminationWatch::EndEventLoops);
    QCoreApplication::instance()->installEventFilter(this);
}

// Every event passes here, so a signal that came during a handler is seen
// before the next event, whatever it is, is handled.
bool TerminationWatch::eventFilter(QObject* /*watched*/, QEvent* event) {
    if (!termination_.Received()) {
        return false;
    }
    EndEventLoops();
    // What the window system and the operator send is dropped; Qt's own
    // bookkeeping on the way out goes on.
    return event->spontaneous() || event->isInputEvent();
}

// Ends the nested loops too. The signal's fd stays readable, so a signal
// caught before the main loop started ends that loop as soon as it runs.
void TerminationWatch::EndEventLoops() {
    QCoreApplication::exit(0);
}

}  // namespace ui
