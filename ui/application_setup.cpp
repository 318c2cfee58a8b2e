#include "application_setup.h"

#include "app_icon.h"
#include "tarnwick_font.h"

namespace ui {

void SetUpApplication(QApplication& app) {
    app.setFont(TarnwickFont());
    app.setWindowIcon(TarnwickIcon());
    app.setApplicationVersion(QStringLiteral(TARNWICK_VERSION));
}

}  // namespace ui
