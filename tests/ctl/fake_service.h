#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

namespace ctltest {

// A listening control socket with nothing of tarnwickd behind it, for what
// the real service never does on purpose: hang, fail, or go away.
class FakeService {
public:
    enum class Behaviour {
        kNeverAccepts,      // listens only: connections wait in the backlog
        kClosesAtRequest,   // reads the request line, then closes
        kAnswersWithError,  // reads the request line, answers `error`, waits for the client to go
    };

    // Listens on `socket_path` (its folder must exist). Throws std::system_error.
    FakeService(const std::filesystem::path& socket_path, Behaviour behaviour,
                std::string error = {});
    ~FakeService();

    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // The request line the service read, without its newline; waits for the
    // service's end. Nothing when no client came within 10 s.
    std::optional<std::string> Request();

private:
    void Serve(Behaviour behaviour, const std::string& error);

    int listen_fd_ = -1;
    std::optional<std::string> request_;
    std::thread thread_;
};

}  // namespace ctltest
