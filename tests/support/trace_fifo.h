#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The reading end of a FIFO that a traced program (LPTIO_TRACE) writes its
// port accesses to, read as they happen, so that a test can act on the very
// access it waits for, however briefly the state lasts. The program opens
// its end without blocking and stops tracing once it is a pipe's worth
// ahead, so the test reads whenever the program may be writing.
class TraceFifo {
public:
    // Makes the FIFO at `path` and opens it for reading, which a program
    // must find done before it starts. Throws std::system_error.
    explicit TraceFifo(std::filesystem::path path);
    ~TraceFifo();

    TraceFifo(const TraceFifo&) = delete;
    TraceFifo& operator=(const TraceFifo&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    // Reads until a whole line for which `stop` holds (true), the writer
    // closed the FIFO or `limit` ran out (false). The limit only keeps a
    // broken program from hanging the test.
    bool ReadUntil(const std::function<bool(std::string_view line)>& stop,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Reads until the writer closed the FIFO; false when `limit` ran out.
    bool ReadToEnd(std::chrono::milliseconds limit = std::chrono::seconds(30));

    // The whole lines read so far, newlines left out.
    const std::vector<std::string>& Lines() const { return lines_; }
    // The same without the times: "W 0x037A 0xDE".
    std::vector<std::string> Accesses() const;

private:
    // Reads what is there, waiting up to `wait` for it.
    void ReadSome(std::chrono::milliseconds wait);

    std::filesystem::path path_;
    int fd_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

}  // namespace testsupport
