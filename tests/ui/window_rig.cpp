/*
 * Drives the real relay window from a test. The rig builds it on a recording port, finds its
 * widgets by object name and hands them out as references. Keys go to whichever window holds the
 * focus, so ShowAndActivate must have succeeded before any are sent. Describe and DataWrites then
 * turn the port's recorded calls into values a test can compare.
 */
#include "window_rig.h"

#include <sstream>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include "ui/relay_tile.h"

namespace uitest {

// The base call runs first, then the probe; an unset probe is skipped, since calling an empty
// std::function throws.
void ProbingPort::Wait(std::uint32_t milliseconds) {
    RecordingPort::Wait(milliseconds);
    if (during_strobe) {
        during_strobe();
    }
}

WindowRig::WindowRig(board::OperatorMessages& messages,
                     const std::function<void(ProbingPort&)>& before_start)
    : selection(controller, messages) {
    if (before_start) {
        before_start(port);
    }
    // Built here rather than in the initialiser list, because `before_start` has to run between
    // the port's construction and the window's.
    window_ = std::make_unique<ui::Trelaymainform>(controller, selection, messages, help);
}

bool WindowRig::ShowAndActivate() {
    window_->show();
    window_->activateWindow();
    return QTest::qWaitForWindowActive(window_.get());
}

ui::RelayTile& WindowRig::Tile(const QString& name) {
    auto* tile = window_->findChild<ui::RelayTile*>(name);
    Q_ASSERT(tile != nullptr);
    return *tile;
}

ui::RelayTile& WindowRig::RelayTile(int relay) {
    // Relay 3 is looked up as "Port3".
    return Tile(QStringLiteral("Port%1").arg(relay));
}

QLineEdit& WindowRig::AddressBox() {
    auto* box = window_->findChild<QLineEdit*>(QStringLiteral("lptportbase"));
    Q_ASSERT(box != nullptr);
    return *box;
}

QPushButton& WindowRig::SetAddressButton() {
    auto* button = window_->findChild<QPushButton*>(QStringLiteral("SetPortAddress"));
    Q_ASSERT(button != nullptr);
    return *button;
}

QColor ButtonFace(const QWidget& window) {
    return window.palette().color(QPalette::Button);
}

QColor Red() {
    return QColor(0xFF, 0x00, 0x00);
}

QString RelayCaption(int relay, bool on) {
    return QStringLiteral("Port %1 %2").arg(relay).arg(on ? "on" : "off");
}

namespace {

// The window that gets the keys. The offscreen platform makes a menu the
// focus window while it is open and none once it is closed, where a desktop
// leaves the keyboard focus with the active window throughout.
QWindow* KeyWindow() {
    if (QWindow* focused = QGuiApplication::focusWindow()) {
        return focused;
    }
    QWidget* active = QApplication::activeWindow();
    Q_ASSERT(active != nullptr && active->windowHandle() != nullptr);
    return active->windowHandle();
}

}  // namespace

void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(KeyWindow(), key, modifiers);
}

void TypeText(const QString& text) {
    for (const QChar c : text) {
        // KeyWindow is asked again for each character, so the keys follow a focus change that an
        // earlier one caused. The text must be Latin-1.
        QTest::keyClick(KeyWindow(), c.toLatin1());
    }
}

void RetypeAddress(QLineEdit& box, const QString& text) {
    Q_ASSERT(box.hasFocus());
    PressKey(Qt::Key_A, Qt::ControlModifier);
    // Typing replaces the selection by itself, but an empty text types nothing, so the selected
    // text has to be deleted.
    if (text.isEmpty()) {
        PressKey(Qt::Key_Delete);
    }
    TypeText(text);
}

QStringList Describe(const std::vector<testsupport::PortCall>& calls) {
    QStringList lines;
    for (const testsupport::PortCall& call : calls) {
        std::ostringstream line;
        line << call;
        lines << QString::fromStdString(line.str());
    }
    return lines;
}

std::vector<std::uint32_t> DataWrites(const std::vector<testsupport::PortCall>& calls,
                                      std::uint32_t base) {
    std::vector<std::uint32_t> bytes;
    for (const testsupport::PortCall& call : calls) {
        // Only writes to exactly `base` count: with base 0x378, one to 0x37A is left out.
        if (call.kind == testsupport::PortCall::Kind::Write && call.register_address == base) {
            bytes.push_back(call.value);
        }
    }
    return bytes;
}

}  // namespace uitest
