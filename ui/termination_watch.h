#pragma once

#include <QObject>
#include <QSocketNotifier>

#include "common/termination_signals.h"

class QEvent;

namespace ui {

// Ends the program as closing the window does once a termination signal has
// been caught: every running event loop ends, an open operator message's
// included, and from then on no operator input is handled, so a click queued
// behind the latch that was running never reaches the port.
class TerminationWatch : public QObject {
public:
    // Watches `termination` (which must outlive this) for the whole application.
    explicit TerminationWatch(const common::TerminationSignals& termination);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EndEventLoops();

    const common::TerminationSignals& termination_;
    // For a signal that comes while the program waits for input.
    QSocketNotifier ready_;
};

}  // namespace ui
