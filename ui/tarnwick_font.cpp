/*
 * Picks the font family from a file if it loads, else from the system, and gives either the same
 * pixel size.
 */
#include "tarnwick_font.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QStringList>

namespace ui {

QFont TarnwickFont(const QString& tahoma_file) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    if (QFileInfo(tahoma_file).isFile()) {
        const int id = QFontDatabase::addApplicationFont(tahoma_file);
        // A file that fails to load has id -1 and no families, which leaves the system font in
        // place.
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (!families.isEmpty()) {
            font = QFont(families.first());
        }
    }
    font.setPixelSize(kFontPixelSize);
    return font;
}

}  // namespace ui
