#include "program.h"

#include "application_setup.h"
#include "lptio/driver_binding.h"
#include "operator_message_box.h"

namespace ui {

Program::Program(board::PortAccess& driver, board::OperatorMessages& messages)
    : controller_(driver),
      selection_(controller_, messages),
      relaymainform_(controller_, selection_, messages, help_) {}

int RunProgram(QApplication& app, const std::function<void(QWidget&)>& before_show) {
    SetUpApplication(app);
    OperatorMessageBox messages;
    const lptio::Binding binding = lptio::BindFromEnvironment();
    if (!binding.driver) {
        messages.ShowMessage(binding.error);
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
