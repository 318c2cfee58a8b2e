#include "operator_message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include "application_title.h"
#include "first_expose.h"

namespace ui {

namespace {

void CentreOnItsScreen(QWidget& window) {
    QRect frame = window.frameGeometry();
    frame.moveCenter(window.screen()->geometry().center());
    window.move(frame.topLeft());
}

}  // namespace

void OperatorMessageBox::ShowMessage(const std::string& text) {
    // No parent: a box with one is centred over it, this one over the screen.
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(ApplicationTitle(QCoreApplication::applicationFilePath()));
    box.setIcon(QMessageBox::NoIcon);
    // The texts are never markup, whatever characters they hold.
    box.setTextFormat(Qt::PlainText);
    box.setText(QString::fromStdString(text));
    // A button of our own: the platform theme's standard one may read "&OK".
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    // Qt centres a box without parent on a guess at the frame's size, which
    // can be tens of pixels off; the real frame is centred once it is known.
    new FirstExpose(box, [&box] { CentreOnItsScreen(box); });
    const QPointer<QWidget> was_active = QApplication::activeWindow();
    box.exec();
    // A desktop's window manager hands the activation back to the window the
    // box came up over; with none (a bare X server, offscreen) nothing would.
    if (was_active != nullptr) {
        was_active->activateWindow();
    }
}

}  // namespace ui
