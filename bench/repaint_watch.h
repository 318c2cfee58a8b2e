#pragma once

#include <QObject>
#include <QWidget>

namespace bench {

// Notes whether `widget` has received a paint event since it was armed.
class RepaintWatch : public QObject {
public:
    explicit RepaintWatch(QWidget& widget);

    void Arm() { painted_ = false; }
    bool Painted() const { return painted_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool painted_ = false;
};

}  // namespace bench
