#pragma once

#include <QString>

#include "help_facility.h"

namespace ui {

// The help facility of a Linux desktop: the registered file is opened with
// the desktop's default handler for what the file holds.
class DesktopHelpFacility : public HelpFacility {
public:
    void RegisterHelpFile(const QString& file) override { file_ = file; }

    // Opens the registered file when it exists at the time of asking, and
    // does nothing when it does not. The desktop's handler cannot be pointed
    // at a context, so every context opens the file at its start. A file
    // whose name does not say what it holds (an HTML manual named
    // tarnwick.hlp) is handed over as a link with the name its content calls
    // for, kept in the user's runtime folder.
    void ShowContext(int context) override;

    const QString& HelpFile() const { return file_; }

private:
    QString file_;
};

}  // namespace ui
