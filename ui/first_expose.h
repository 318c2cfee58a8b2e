#pragma once

#include <functional>

#include <QObject>

class QEvent;
class QWidget;

namespace ui {

// Runs an action once, when a top-level window is first exposed on the
// screen: the first moment the window manager's frame round it is known.
// Qt sizes and places windows by their client area and guesses at frames.
class FirstExpose : public QObject {
public:
    // Owned by `window`; creates its native window if need be.
    FirstExpose(QWidget& window, std::function<void()> action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> action_;
};

}  // namespace ui
