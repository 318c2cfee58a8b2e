/*
 * Derives the title from the executable's path: /opt/TARNWICK.bin gives "Tarnwick".
 */
#include "application_title.h"

#include <QFileInfo>

namespace ui {

QString ApplicationTitle(const QString& executable_path) {
    const QString name = QFileInfo(executable_path).fileName();
    // Without a '.', indexOf gives -1 and left(-1) keeps the whole name.
    const QString stem = name.left(name.indexOf(QLatin1Char('.')));
    return stem.left(1) + stem.mid(1).toLower();
}

}  // namespace ui
