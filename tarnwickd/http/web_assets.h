#pragma once

#include <string_view>

namespace tarnwickd {

// The files built into the program from tarnwickd/http/, so that the
// service serves them without reading anything at run time.
std::string_view PanelHtml();
std::string_view OpenApiJson();

}  // namespace tarnwickd
