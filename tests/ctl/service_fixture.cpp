/*
 * Runs tarnwickd as a child process on the simulated board. The constructor lays out the socket
 * folder, an empty profile and an empty configuration; StartService then spawns the child and
 * polls its socket until a connection succeeds. service_ owns the child from there until
 * StopService has signalled it and collected its end, so a stop needs a start before it.
 */
#include "service_fixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <fstream>

namespace ctltest {

ServiceFixture::ServiceFixture()
    : service_profile_(folder_ / "service-board.conf"),
      service_config_(folder_ / "tarnwickd.conf") {
    std::filesystem::create_directory(socket_folder_);
    WriteServiceProfile("");
    // Empty: the machine's own /etc/tarnwick/tarnwickd.conf must not reach
    // the test.
    std::ofstream(service_config_, std::ios::binary | std::ios::trunc);
}

void ServiceFixture::WriteServiceProfile(const std::string& text) const {
    // The temporary stream closes at the end of the statement, so the text is written out before a
    // service can be started on it.
    std::ofstream(service_profile_, std::ios::binary | std::ios::trunc) << text;
}

std::filesystem::path ServiceFixture::SocketFor(const std::string& port) const {
    return socket_folder_ / (port + ".sock");
}

void ServiceFixture::StartService(const std::string& port, bool traced,
                                  const std::vector<std::string>& options) {
    service_output_ = NextOutputStem();
    std::vector<std::string> environment = {"LPTIO_DRIVER=sim",
                                            "LPTIO_SIM_FILE=" + board_file_.string(),
                                            "TARNWICK_BOARD_CONFIG=" + service_profile_.string(),
                                            "TARNWICK_SOCKET_DIR=" + socket_folder_.string()};
    if (traced) {
        environment.push_back("LPTIO_TRACE=" + trace_file_.string());
    }
    std::vector<std::string> argv = {TARNWICKD_PATH, "--config", service_config_.string(), "--port",
                                     port};
    argv.insert(argv.end(), options.begin(), options.end());
    service_ = std::make_unique<ChildProcess>(argv, environment, service_output_);
    // The socket is named after the last three digits in lower case: "0x3BC" gives "3bc.sock".
    // `port` needs at least three characters, or substr throws.
    std::string digits = port.substr(port.size() - 3);
    for (char& digit : digits) {
        digit = static_cast<char>(std::tolower(static_cast<unsigned char>(digit)));
    }
    const std::filesystem::path socket = SocketFor(digits);
    WaitUntil([&] { return SocketAnswers(socket); }, "tarnwickd answers on " + socket.string());
    // WaitUntil's fatal failure only ends WaitUntil itself, so control comes back here and the
    // service's stderr can be added to the report.
    if (HasFatalFailure()) {
        ADD_FAILURE() << "tarnwickd said: " << ReadFile(service_output_.string() + ".err");
    }
}

Finished ServiceFixture::StopService() {
    service_->Signal(SIGTERM);
    Finished finished = service_->Wait();
    // The pointer is null from here on, so a second stop without a new start must not happen.
    service_.reset();
    return finished;
}

bool SocketAnswers(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // Equal length is refused too, because the terminating null copied below needs the last byte.
    if (text.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A connection is tried because the file alone proves little: a socket file whose listener is
    // gone still exists but refuses.
    const bool answers =
        fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    return answers;
}

}  // namespace ctltest
