#include "application_setup.h"

#include "app_icon.h"
#include "tarnwick_font.h"

namespace ui {

void SetUpApplication(QApplication& app) {
    app.setFont(TarnwickFont());
    // Also the main window's: Qt gives it the application's icon.
    app.setWindowIcon(TarnwickIcon());
    app.setApplicationVersion(QStringLiteral(TARNWICK_VERSION));
}

}  // namespace ui
