#pragma once

#include <memory>
#include <string>

#include <QApplication>

namespace ui {

// Builds the application object. Where Qt would abort (SIGABRT, a core)
// because its platform cannot open the display, the process ends instead
// with one line on standard error that names the display, and exit code 1.
// `argc` and `argv` must outlive the application, as for QApplication.
std::unique_ptr<QApplication> StartApplication(int& argc, char** argv);

// That line, for the display that the environment (QT_QPA_PLATFORM,
// DISPLAY, WAYLAND_DISPLAY) gives the platform to open.
std::string DisplayFailureLine();

}  // namespace ui
