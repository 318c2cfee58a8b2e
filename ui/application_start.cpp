#include "application_start.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <QMessageLogContext>

namespace ui {

namespace {

constexpr const char* kOffscreenHint = "or run with QT_QPA_PLATFORM=offscreen";

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The platform named by QT_QPA_PLATFORM (the first of a list), or X11, where
// Qt ends up when none is named and no Wayland plugin is installed.
std::string PlatformToOpen() {
    const std::string named = Environment("QT_QPA_PLATFORM");
    return named.empty() ? "xcb" : named.substr(0, named.find(';'));
}

// Qt's fatal message on a platform that did not start; its warnings before
// it say the same in other words, and the line printed instead says it all.
bool IsPlatformFailure(std::string_view message) {
    return message.starts_with("This application failed to start because no Qt platform plugin");
}

bool AnnouncesPlatformFailure(const QMessageLogContext& context, const QString& message) {
    const std::string_view category = context.category != nullptr ? context.category : "";
    return (category == "qt.qpa.xcb" && message.startsWith(QLatin1String("could not connect"))) ||
           (category == "qt.qpa.plugin" &&
            message.contains(QLatin1String("the Qt platform plugin")));
}

// Installed only while the application object is being built; it holds no
// state, since Qt gives a message handler no context.
void GuardPlatformStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg && IsPlatformFailure(message.toStdString())) {
        std::fprintf(stderr, "%s\n", DisplayFailureLine().c_str());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (!AnnouncesPlatformFailure(context, message)) {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
    if (type == QtFatalMsg) {
        std::abort();
    }
}

}  // namespace

std::string DisplayFailureLine() {
    const std::string platform = PlatformToOpen();
    if (platform == "xcb") {
        const std::string display = Environment("DISPLAY");
        if (display.empty()) {
            return std::string(
                       "tarnwick: cannot open a display: DISPLAY is not set; start the "
                       "program in a desktop session, set DISPLAY to a running X server, ") +
                   kOffscreenHint;
        }
        return "tarnwick: cannot open the display \"" + display +
               "\": no X server there accepts the connection; set DISPLAY to a running X server "
               "you may use, " +
               kOffscreenHint;
    }
    if (platform == "wayland") {
        const std::string display = Environment("WAYLAND_DISPLAY");
        return "tarnwick: cannot open the Wayland display \"" +
               (display.empty() ? std::string("wayland-0") : display) +
               "\": no compositor there, or Qt's Wayland plugin (qt6-wayland) is missing; unset "
               "QT_QPA_PLATFORM to use the X server in DISPLAY, " +
               kOffscreenHint;
    }
    return "tarnwick: cannot start the Qt platform \"" + platform +
           "\" named by QT_QPA_PLATFORM; unset QT_QPA_PLATFORM to use the X server in DISPLAY, " +
           kOffscreenHint;
}

std::unique_ptr<QApplication> StartApplication(int& argc, char** argv) {
    const QtMessageHandler earlier = qInstallMessageHandler(GuardPlatformStart);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(earlier);
    return app;
}

}  // namespace ui
