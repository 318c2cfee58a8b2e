#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwickd {

// What systemd's StateDirectory= hands the service: one folder, or several
// separated by ':'.
inline constexpr const char* kStateDirectoryVariable = "STATE_DIRECTORY";

// A file read back from the state folder: its text, none when it does not
// exist, or why it could not be read.
struct StateRead {
    std::optional<std::string> text;
    std::string error;  // empty unless the file exists and could not be read
};

// A file's name in the folder for the port at `port`: "relays-378".
std::string PortFileName(std::string_view what, std::int32_t port);

// The service's folder for what must outlive a run (it survives reboots).
// Its files are small and replaced whole: a power cut at any moment leaves
// a file's old text or its new one, never part of either. Errors name the
// path and the system's reason.
class StateFolder {
public:
    explicit StateFolder(std::string path) : path_(std::move(path)) {}

    // The folder a run uses: `option` (state-directory) when given, else the
    // first folder `variable` (kStateDirectoryVariable's value) names; none
    // when neither names one.
    static std::optional<StateFolder> Locate(const std::optional<std::string>& option,
                                             const std::optional<std::string>& variable);

    const std::string& Path() const { return path_; }

    // Replaces file `name` with `text`: written to a temporary file beside
    // it, synced, renamed over it, and the folder synced. A temporary file
    // that a cut left is overwritten. The error, or nothing.
    std::optional<std::string> Write(std::string_view name, std::string_view text) const;

    // File `name`, when it holds at most `max_bytes`; a bigger one, or one
    // that is not a regular file, is an error.
    StateRead Read(std::string_view name, std::size_t max_bytes) const;

    // Removes file `name`, and syncs the folder; one that is not there is no
    // error.
    std::optional<std::string> Remove(std::string_view name) const;

private:
    std::string PathOf(std::string_view name) const;

    std::string path_;
};

}  // namespace tarnwickd
