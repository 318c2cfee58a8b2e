#pragma once

#include <optional>
#include <string>

#include "tarnwickd/options/option_row.h"

namespace tarnwickd {

// Once every setting is applied: fills in what was left to its default (the
// board from the host name, the base topic from the board), reads the files
// the settings name (password, CA, HTTP users, tokens and certificate) and
// checks the settings together. A setting that can never work, such as a CA
// file without a certificate, is an error here rather than a connect that
// fails for ever. Returns what is wrong.
std::optional<std::string> CompleteOptions(GatheredOptions& gathered, const OptionSources& sources);

}  // namespace tarnwickd
