#pragma once

#include <QColor>
#include <QFrame>
#include <QString>

class QMouseEvent;
class QPaintEvent;

namespace ui {

// A tile of the window: a plain panel with a one-pixel raised bevel, its own
// face colour and a caption centred on one line. It is worked with the
// mouse only: it never takes the keyboard focus, and a click leaves the
// focus where it was.
class RelayTile : public QFrame {
    Q_OBJECT

public:
    explicit RelayTile(QWidget* parent);

    const QString& Caption() const { return caption_; }
    void SetCaption(const QString& caption);

    const QColor& Color() const { return color_; }
    void SetColor(const QColor& color);

signals:
    // The left button was released over the tile after being pressed on it.
    // The second press of a double click is no click.
    void Clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QString caption_;
    QColor color_;
    bool pressed_ = false;
};

}  // namespace ui
