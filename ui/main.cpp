/*
 * Builds the application object, then runs the program on it and returns its exit code.
 */
#include <memory>

#include <QApplication>

#include "ui/application_start.h"
#include "ui/program.h"

int main(int argc, char* argv[]) {
    const std::unique_ptr<QApplication> app = ui::StartApplication(argc, argv);
    return ui::RunProgram(*app);
}
