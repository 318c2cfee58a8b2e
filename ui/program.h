#pragma once

#include <functional>

#include <QApplication>
#include <QWidget>

#include "board/operator_messages.h"
#include "board/port_access.h"
#include "board/port_address_selection.h"
#include "board/relay_controller.h"
#include "desktop_help_facility.h"
#include "trelaymainform.h"

namespace ui {

// One run of the tool on a bound driver: the board (relay controller and
// port address selection), the help facility and the window built on them.
// The board lives as long as this object; the program has exactly one.
class Program {
public:
    // Builds the window, which starts the board up on `driver`; nothing is
    // shown yet. `driver` and `messages` must outlive this object.
    Program(board::PortAccess& driver, board::OperatorMessages& messages);

    Trelaymainform& relaymainform() { return relaymainform_; }

private:
    board::RelayController controller_;
    board::PortAddressSelection selection_;
    DesktopHelpFacility help_;
    Trelaymainform relaymainform_;
};

// The program entry's body: sets up the application, binds the port driver
// from the environment, builds the window, runs `before_show` (if any) on it,
// shows it and runs the event loop. A binding failure goes to standard error
// and to an operator message; 1 is returned once that has been closed. Else
// the loop's exit code: 0 also when SIGINT, SIGTERM or SIGHUP ended it, which
// they do once a running latch has finished.
int RunProgram(QApplication& app, const std::function<void(QWidget&)>& before_show = {});

}  // namespace ui
