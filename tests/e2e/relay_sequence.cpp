// Runs the relay controller through the real port driver, as the program
// does, then the operator actions named on the command line. Runs inside the
// test VM, where QEMU records what the relay board latches.
//
// Usage: relay_sequence ACTION...
//   N    (1 to 8) toggle relay N, then latch
//   on   switch all relays on
//   off  switch all relays off

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "board/relay_controller.h"
#include "lptio/driver_binding.h"

namespace {

const char* KindName(lptio::BackendKind kind) {
    switch (kind) {
        case lptio::BackendKind::kPpdev:
            return "ppdev";
        case lptio::BackendKind::kRawIo:
            return "rawio";
        case lptio::BackendKind::kSimulated:
            return "sim";
    }
    return "?";
}

void PrintState(const char* action, const board::RelayController& controller) {
    std::printf("%-6s relay byte 0x%02X, control 0x%02X\n", action, controller.RelayState(),
                controller.ControlShadow());
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before the port is touched, so a bad plan leaves no trace on it.
    const std::vector<std::string> actions(argv + 1, argv + argc);
    for (const std::string& action : actions) {
        const bool relay = action.size() == 1 && action[0] >= '1' && action[0] <= '8';
        if (!relay && action != "on" && action != "off") {
            std::cerr << "relay_sequence: unknown action '" << action << "'\n";
            return 2;
        }
    }

    // What the program entry does before it creates the window.
    lptio::Binding binding = lptio::BindFromEnvironment();
    if (!binding.driver) {
        std::cerr << binding.error << '\n';
        return 1;
    }
    std::printf("driver %s\n", KindName(binding.kind));

    board::RelayController controller(*binding.driver);
    controller.StartUp();
    PrintState("start", controller);

    for (const std::string& action : actions) {
        if (action == "on") {
            controller.SwitchAllOn();
        } else if (action == "off") {
            controller.SwitchAllOff();
        } else {
            controller.ToggleRelay(action[0] - '0');
            controller.LatchRelayState();
        }
        PrintState(action.c_str(), controller);
    }
    return 0;
}
