#pragma once

#include <optional>

#include <QColor>
#include <QFrame>
#include <QString>

class QMouseEvent;
class QPaintEvent;

namespace ui {

// A tile of the window: a plain panel with a one-pixel raised bevel, its own
// face colour and a caption centred on one line. Unless given a colour of
// its own, its face is its palette's button face, whatever that palette is
// at the time. It is worked with the mouse only: it never takes the keyboard
// focus, and a click leaves the focus where it was.
class RelayTile : public QFrame {
    Q_OBJECT

public:
    explicit RelayTile(QWidget* parent);

    const QString& Caption() const { return caption_; }
    void SetCaption(const QString& caption);

    // The face colour as it is painted now.
    QColor Color() const;
    void SetColor(const QColor& color);
    // Back to the palette's button face, following later palette changes.
    void SetButtonFaceColor();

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
    std::optional<QColor> color_;  // none: the palette's button face
    bool pressed_ = false;
};

}  // namespace ui
