#pragma once

#include <functional>
#include <vector>

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace uitest {

// What one modal message box showed when it came up.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool has_icon_pixmap = false;
    QStringList buttons;
    bool button_is_default = false;
    bool button_is_escape = false;
    bool button_has_focus = false;
    Qt::WindowModality modality = Qt::NonModal;
    QRect frame;
};

// Plays the operator for every modal message box that comes up while it
// lives: notes what the box shows, runs `while_open` (if set) and then
// closes it with `close` (by default a key on the box's window).
class MessageBoxCloser : public QObject {
public:
    explicit MessageBoxCloser(Qt::Key key);
    explicit MessageBoxCloser(std::function<void(QMessageBox&)> close);

    const std::vector<SeenBox>& seen() const { return seen_; }

    std::function<void()> while_open;

private:
    void Poll();

    std::function<void(QMessageBox&)> close_;
    std::vector<SeenBox> seen_;
    QPointer<QMessageBox> handled_;
    QTimer timer_;
};

}  // namespace uitest
