#pragma once

#include <QString>

namespace ui {

// Where the window sends the operator's requests for help: a help file is
// registered once at start-up and later asked for by context number.
class HelpFacility {
public:
    virtual ~HelpFacility() = default;

    // Keeps `file` as the help file of every later request; opens and checks
    // nothing, so a missing file shows nothing at start-up.
    virtual void RegisterHelpFile(const QString& file) = 0;

    // Shows help context `context` of the registered file, if there is one.
    virtual void ShowContext(int context) = 0;
};

}  // namespace ui
