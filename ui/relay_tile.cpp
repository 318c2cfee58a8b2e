/*
 * Paints a captioned panel and turns mouse events into clicks. The setters only store state and
 * ask for a repaint; paintEvent reads it later. A press arms `pressed_`, and the release that
 * follows clears it and decides whether Clicked is emitted.
 */
#include "relay_tile.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPalette>

namespace ui {

RelayTile::RelayTile(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(1);
    setFocusPolicy(Qt::NoFocus);
}

void RelayTile::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
}

QColor RelayTile::Color() const {
    // Looked up at each call, so without a colour of its own the tile follows palette changes.
    return color_.value_or(palette().color(QPalette::Button));
}

void RelayTile::SetColor(const QColor& color) {
    color_ = color;
    update();
}

void RelayTile::SetButtonFaceColor() {
    color_.reset();
    update();
}

void RelayTile::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Color());
    drawFrame(&painter);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
}

void RelayTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed_ = true;
}

void RelayTile::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Qt sends the release to the tile that took the press even when the pointer has left it,
    // hence the position check.
    const bool click = pressed_ && rect().contains(event->position().toPoint());
    // Cleared before the signal, so a slot finds the tile already at rest.
    pressed_ = false;
    if (click) {
        emit Clicked();
    }
}

// Qt's default hands a double click on as one more press, whose release would
// click a second time; here it cancels the press instead.
void RelayTile::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A double click arrives as press, release, double click, release: the first release clicks,
    // the last finds nothing pressed.
    pressed_ = false;
}

}  // namespace ui
