/*
 * Plays the service's end of a Unix control socket for one client, misbehaving as told. The
 * constructor binds and listens before it returns, so a client started afterwards finds the
 * socket. Unless it is never to accept, a thread then takes one connection, reads up to the first
 * newline and answers with an error or just closes. Request() and the destructor join that thread,
 * which is what lets them use what it wrote and close the listener.
 */
#include "fake_service.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ctltest {
namespace {

// Reads errno, so nothing that may change it can come between the failed call and this one.
[[noreturn]] void Throw(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Whether `fd` became readable within 10 s: a client that never comes must
// not hang the test.
bool Readable(int fd) {
    pollfd ready = {fd, POLLIN, 0};
    return ::poll(&ready, 1, 10000) == 1;
}

}  // namespace

FakeService::FakeService(const std::filesystem::path& socket_path, Behaviour behaviour,
                         std::string error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_path.string();
    // A path of exactly sun_path's size is refused too, as the terminating NUL copied below needs
    // a byte.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        Throw("fake service: socket path");
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        Throw("fake service: socket");
    }
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 4) != 0) {
        // close may overwrite errno, and the destructor does not run for a constructor that
        // throws, so the descriptor is closed here.
        const int saved = errno;
        ::close(listen_fd_);
        errno = saved;
        Throw("fake service: bind and listen");
    }
    if (behaviour != Behaviour::kNeverAccepts) {
        thread_ = std::thread([this, behaviour, error] { Serve(behaviour, error); });
    }
}

FakeService::~FakeService() {
    if (thread_.joinable()) {
        thread_.join();
    }
    ::close(listen_fd_);
}

std::optional<std::string> FakeService::Request() {
    if (thread_.joinable()) {
        thread_.join();
    }
    return request_;
}

void FakeService::Serve(Behaviour behaviour, const std::string& error) {
    if (!Readable(listen_fd_)) {
        return;
    }
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return;
    }
    std::string received;
    char chunk[4096];
    // A stream may deliver the line in pieces, so reading goes on until a newline, the client's
    // end or 10 s of silence.
    while (received.find('\n') == std::string::npos && Readable(client)) {
        const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
        if (got <= 0) {
            break;
        }
        received.append(chunk, static_cast<std::size_t>(got));
    }
    if (const std::size_t end = received.find('\n'); end != std::string::npos) {
        request_ = received.substr(0, end);
    }
    if (behaviour == Behaviour::kAnswersWithError) {
        // The error text goes into the JSON unescaped, so it must hold no quotes or backslashes.
        const std::string line = R"({"ok":false,"error":")" + error + "\"}\n";
        ::send(client, line.data(), line.size(), MSG_NOSIGNAL);
        // Until the client has gone, so that it reads the answer, not an end.
        while (Readable(client) && ::recv(client, chunk, sizeof chunk, 0) > 0) {
        }
    }
    ::close(client);
}

}  // namespace ctltest
