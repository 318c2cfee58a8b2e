/*
 * Reads a board profile from disk and hands its text to ParseBoardProfile, taking the path from
 * the environment when one is set there and the default path otherwise.
 */
#include "relayops/board_profile_file.h"

#include <cerrno>
#include <cstdlib>

#include "common/regular_file.h"

namespace relayops {

BoardProfileResult LoadBoardProfile(const std::string& path, MissingProfile missing) {
    const common::FileRead read = common::ReadRegularFile(path, kBoardProfileMaxBytes);
    if (!read.text) {
        // Only ENOENT counts as missing: a default file that exists but cannot be read is still an
        // error.
        if (missing == MissingProfile::kEmpty && read.error == ENOENT) {
            return {};
        }
        return {{}, "cannot read the board profile " + path + ": " + common::WhyUnread(read)};
    }
    BoardProfileResult parsed = ParseBoardProfile(*read.text);
    if (!parsed.error.empty()) {
        parsed.error = path + " " + parsed.error;
    }
    return parsed;
}

BoardProfileResult LoadBoardProfileFromEnvironment() {
    const char* named = std::getenv(kBoardProfileVariable);
    if (named != nullptr && *named != '\0') {
        return LoadBoardProfile(named, MissingProfile::kError);
    }
    return LoadBoardProfile(kDefaultBoardProfilePath, MissingProfile::kEmpty);
}

}  // namespace relayops
