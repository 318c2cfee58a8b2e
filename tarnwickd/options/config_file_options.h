#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tarnwickd/options/option_row.h"

namespace tarnwickd {

// Reads the config file at `path` into `settings`, in file order. A missing
// file is no error unless it was `named` (--config).
std::optional<std::string> ReadConfigFile(const std::string& path, bool named,
                                          const OptionSources& sources,
                                          std::vector<OptionValue>& settings);

}  // namespace tarnwickd
