#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QColor>
#include <QString>
#include <QStringList>

#include "board/operator_messages.h"
#include "board/port_address_selection.h"
#include "board/relay_controller.h"
#include "recording_port.h"
#include "ui/help_facility.h"
#include "ui/trelaymainform.h"

class QLineEdit;
class QPushButton;

namespace ui {
class RelayTile;
}

namespace uitest {

// A recording port that also runs a test's probe while the strobe is low,
// to see what the window shows at that moment.
class ProbingPort : public testsupport::RecordingPort {
public:
    void Wait(std::uint32_t milliseconds) override;

    std::function<void()> during_strobe;
};

// Records what the window asks of the help facility.
class RecordingHelp : public ui::HelpFacility {
public:
    void RegisterHelpFile(const QString& file) override { registered.push_back(file); }
    void ShowContext(int context) override { contexts.push_back(context); }

    std::vector<QString> registered;
    std::vector<int> contexts;
};

// The window on a recording port, wired as the program wires it, with the
// messages going where the test says.
class WindowRig {
public:
    // `before_start` may preset the port's registers before the window
    // starts the board up.
    explicit WindowRig(board::OperatorMessages& messages,
                       const std::function<void(ProbingPort&)>& before_start = {});

    // Shows the window; true once it is exposed and active.
    [[nodiscard]] bool ShowAndActivate();

    ui::Trelaymainform& window() { return *window_; }
    ui::RelayTile& Tile(const QString& name);
    ui::RelayTile& RelayTile(int relay);
    QLineEdit& AddressBox();
    QPushButton& SetAddressButton();

    ProbingPort port;
    board::RelayController controller{port};
    board::PortAddressSelection selection;
    RecordingHelp help;

private:
    std::unique_ptr<ui::Trelaymainform> window_;
};

// What the window's palette calls button face, and the relay-on red.
QColor ButtonFace(const QWidget& window);
QColor Red();

// The caption of relay tile `relay` in state `on`.
QString RelayCaption(int relay, bool on);

// Keys as the operator types them: to whichever window has the focus, so
// shortcuts, the focus chain and open menus work as they do on a desktop.
void PressKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void TypeText(const QString& text);
// Replaces the focused address box's text as an operator would: select all, type.
void RetypeAddress(QLineEdit& box, const QString& text);

// Port calls as text, so that a failed comparison prints them.
QStringList Describe(const std::vector<testsupport::PortCall>& calls);

// The bytes written to the data register at `base`, in order.
std::vector<std::uint32_t> DataWrites(const std::vector<testsupport::PortCall>& calls,
                                      std::uint32_t base);

}  // namespace uitest
