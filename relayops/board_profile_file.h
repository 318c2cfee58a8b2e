#pragma once

#include <cstddef>
#include <string>

#include "relayops/board_profile.h"

namespace relayops {

inline constexpr const char* kDefaultBoardProfilePath = "/etc/tarnwick/board.conf";
inline constexpr const char* kBoardProfileVariable = "TARNWICK_BOARD_CONFIG";
// A profile is a few lines; a bigger file is surely the wrong one.
inline constexpr std::size_t kBoardProfileMaxBytes = 64 * 1024;

// What a file that does not exist means.
enum class MissingProfile {
    kEmpty,  // the default path: a board without names is the usual case
    kError,  // a path someone named: a typo must not pass for "no names"
};

// The profile in the regular file at `path`. Every error names the file:
// "PATH line N: ..." for a line the profile refuses, else "cannot read the
// board profile PATH: ...".
BoardProfileResult LoadBoardProfile(const std::string& path, MissingProfile missing);

// The profile in the file that kBoardProfileVariable names when it is set
// and not empty, which must then exist; else in kDefaultBoardProfilePath.
BoardProfileResult LoadBoardProfileFromEnvironment();

}  // namespace relayops
