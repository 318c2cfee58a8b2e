#include "desktop_help_facility.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace ui {

void DesktopHelpFacility::ShowContext(int /*context*/) {
    if (!file_.isEmpty() && QFileInfo(file_).isFile()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(file_));
    }
}

}  // namespace ui
