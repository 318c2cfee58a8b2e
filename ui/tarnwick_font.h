#pragma once

#include <QFont>
#include <QString>

namespace ui {

// Where Debian's fonts-wine puts its Tahoma, outside fontconfig's folders.
inline constexpr const char* kWineTahomaFile = "/usr/share/wine/fonts/tahoma.ttf";

// The window was designed in Tahoma 8 pt at 96 dpi: 11 pixels, 13 pixels of
// text height. Sizes are in device-independent pixels like the layout, so
// both scale together with the screen's scale factor.
inline constexpr int kFontPixelSize = 11;

// Tahoma of kFontPixelSize, loaded from `tahoma_file`; the system's sans
// of the same size when that file is missing or no font.
QFont TarnwickFont(const QString& tahoma_file = QString::fromLatin1(kWineTahomaFile));

}  // namespace ui
