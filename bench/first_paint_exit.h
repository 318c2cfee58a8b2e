#pragma once

#include <QObject>
#include <QWidget>

namespace bench {

// Ends a start-up run as soon as `window` has been painted once: when the
// first paint of the window or any of its children has been delivered, it
// waits for the event loop to finish that repaint (paint and flush), then
// prints the first-paint report line and quits the application.
class FirstPaintExit : public QObject {
public:
    // Watches the whole application; install before the window is shown.
    explicit FirstPaintExit(QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget& window_;
    bool seen_ = false;
};

}  // namespace bench
