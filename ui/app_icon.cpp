#include "app_icon.h"

#include <QPixmap>

#include "tarnwick_icon.xpm"

namespace ui {

// Built from the compiled-in XPM rather than loaded by file name, which
// would make Qt load every image-format plugin at start-up.
QIcon TarnwickIcon() {
    return QIcon(QPixmap(tarnwick_icon));
}

}  // namespace ui
