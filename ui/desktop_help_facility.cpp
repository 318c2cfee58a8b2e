#include "desktop_help_facility.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QUrl>
#include <filesystem>
#include <string>
#include <system_error>

namespace ui {

namespace {

// The suffix the file's content calls for, or an empty text when its name
// already fits its content or the content is of no type a handler would know.
// Desktops type a file by its name first, and "*.hlp" is WinHelp to them.
QString SuffixForContent(const QFileInfo& file) {
    const QMimeDatabase types;
    const QMimeType by_content =
        types.mimeTypeForFile(file.absoluteFilePath(), QMimeDatabase::MatchContent);
    const QMimeType by_name =
        types.mimeTypeForFile(file.absoluteFilePath(), QMimeDatabase::MatchExtension);
    if (by_name == by_content || by_name.inherits(by_content.name())) {
        return {};
    }
    return by_content.preferredSuffix();
}

// Points `<runtime folder>/tarnwick/<base name>.<suffix>` at `file` and
// returns the link, or an empty text when it cannot be made. The link is
// replaced in one step, so a handler still reading an older one never sees
// it missing.
QString LinkWithSuffix(const QFileInfo& file, const QString& suffix) {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) {
        qWarning("The help file cannot be linked: the user has no runtime folder");
        return {};
    }
    const QString folder = runtime + QStringLiteral("/tarnwick");
    const std::filesystem::path link =
        (folder + QLatin1Char('/') + file.completeBaseName() + QLatin1Char('.') + suffix)
            .toStdString();
    const std::filesystem::path staging =
        link.string() + '.' + std::to_string(QCoreApplication::applicationPid());
    std::error_code ignored;
    std::filesystem::create_directories(folder.toStdString(), ignored);
    std::filesystem::remove(staging, ignored);
    std::error_code error;
    std::filesystem::create_symlink(file.absoluteFilePath().toStdString(), staging, error);
    if (!error) {
        std::filesystem::rename(staging, link, error);
    }
    if (error) {
        std::filesystem::remove(staging, ignored);
        qWarning("The help file cannot be linked as %s: %s", link.c_str(), error.message().c_str());
        return {};
    }
    return QString::fromStdString(link.string());
}

}  // namespace

void DesktopHelpFacility::ShowContext(int /*context*/) {
    const QFileInfo file(file_);
    if (file_.isEmpty() || !file.isFile()) {
        return;
    }
    QString opened = file.absoluteFilePath();
    if (const QString suffix = SuffixForContent(file); !suffix.isEmpty()) {
        // Without the link the file still goes to the handler, typed by name.
        if (const QString link = LinkWithSuffix(file, suffix); !link.isEmpty()) {
            opened = link;
        }
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(opened))) {
        qWarning("No program of the desktop could open the help file %s", qUtf8Printable(opened));
    }
}

}  // namespace ui
