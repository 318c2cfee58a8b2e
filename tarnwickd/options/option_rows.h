#pragma once

#include <span>

#include "tarnwickd/options/option_row.h"

namespace tarnwickd {

// Each door's rows, and the service's own, in their order in --help.
std::span<const OptionRow> ServiceOptionRows();
std::span<const OptionRow> MqttOptionRows();
std::span<const OptionRow> HttpOptionRows();

}  // namespace tarnwickd
