#include "program.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "application_setup.h"
#include "common/termination_signals.h"
#include "lptio/driver_binding.h"
#include "operator_message_box.h"
#include "protocol/service_probe.h"
#include "termination_watch.h"

namespace ui {

Program::Program(board::PortAccess& driver, board::OperatorMessages& messages)
    : controller_(driver),
      selection_(controller_, messages),
      relaymainform_(controller_, selection_, messages, help_) {}

int RunProgram(QApplication& app, const std::function<void(QWidget&)>& before_show) {
    SetUpApplication(app);
    // From the start: a log-out or a kill must not end the process halfway
    // through a latch, with the strobe bit still clear.
    const common::TerminationSignals termination;
    const TerminationWatch watch(termination);
    OperatorMessageBox messages;
    const lptio::Binding binding = lptio::BindFromEnvironment();
    if (!binding.driver) {
        // The service keeps the ports for its whole run: the operator must
        // learn to go through it, or to stop it.
        const std::optional<std::int32_t> served = protocol::AnsweringServicePort();
        const std::string error =
            served ? protocol::HeldByServiceMessage(*served, binding.error) : binding.error;
        // Also for a log when nobody is there to read the message.
        std::fprintf(stderr, "tarnwick: %s\n", error.c_str());
        std::fflush(stderr);
        messages.ShowMessage(error);
        return 1;
    }
    Program program(*binding.driver, messages);
    if (before_show) {
        before_show(program.relaymainform());
    }
    program.relaymainform().show();
    return app.exec();
}

}  // namespace ui
