// Writes the window's icon as PNG files for the desktop's icon theme, so that
// the theme and the window show one design from one source.
// Usage: icon_export <size> <file.png> [<size> <file.png> ...]
#include <QImage>
#include <QString>
#include <cstdio>
#include <cstdlib>

#include "ui/tarnwick_icon.xpm"

int main(int argc, char* argv[]) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: %s <size> <file.png> [<size> <file.png> ...]\n", argv[0]);
        return 2;
    }
    const QImage icon(tarnwick_icon);
    if (icon.isNull()) {
        std::fprintf(stderr, "icon_export: the compiled-in icon does not decode\n");
        return 1;
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const int size = std::atoi(argv[i]);
        // Whole-pixel scaling keeps the 16-colour pixel art sharp.
        const QImage scaled =
            icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        if (size <= 0 || !scaled.save(QString::fromLocal8Bit(argv[i + 1]), "PNG")) {
            std::fprintf(stderr, "icon_export: cannot write %s at %s pixels\n", argv[i + 1],
                         argv[i]);
            return 1;
        }
    }
    return 0;
}
