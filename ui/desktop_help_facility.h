#pragma once

#include <QString>

#include "help_facility.h"

namespace ui {

// The help facility of a Linux desktop: the registered file is opened with
// the desktop's default handler for its type.
class DesktopHelpFacility : public HelpFacility {
public:
    void RegisterHelpFile(const QString& file) override { file_ = file; }

    // Opens the registered file when it exists at the time of asking, and
    // does nothing when it does not. The desktop's handler cannot be pointed
    // at a context, so every context opens the file at its start.
    void ShowContext(int context) override;

    const QString& HelpFile() const { return file_; }

private:
    QString file_;
};

}  // namespace ui
