/*
 * Sends log entries to the journal's Unix socket, one datagram each. The socket stays unconnected
 * and every Send addresses it anew, so a journal that restarts is found again. When the socket
 * could not be opened, fd_ is negative and Send returns false.
 */
#include "tarnwickd/journal_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace tarnwickd {
namespace {

// NAME=value, or for a value with a newline the protocol's other form:
// NAME, a newline, the value's length as 64 bits little-endian, the value.
void PutField(std::string& datagram, std::string_view name, std::string_view value) {
    datagram += name;
    if (value.find('\n') == std::string_view::npos) {
        datagram += '=';
        datagram += value;
    } else {
        datagram += '\n';
        // Shifting gives the same order on any machine: a size of 300 becomes 2C 01 and six zero
        // bytes.
        std::uint64_t size = value.size();
        for (int byte = 0; byte < 8; ++byte) {
            datagram += static_cast<char>(size & 0xFF);
            size >>= 8;
        }
        datagram += value;
    }
    datagram += '\n';
}

}  // namespace

JournalSocket::JournalSocket(std::string path)
    : path_(std::move(path)),
      fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}

JournalSocket::~JournalSocket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool JournalSocket::Send(Priority priority, std::string_view message, const LogFields& fields) {
    sockaddr_un address{};
    // A path as long as sun_path is refused too, since the copy below includes the closing zero.
    if (fd_ < 0 || path_.size() >= sizeof address.sun_path) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    std::string datagram;
    PutField(datagram, "MESSAGE", message);
    PutField(datagram, "PRIORITY", std::to_string(static_cast<int>(priority)));
    PutField(datagram, "SYSLOG_IDENTIFIER", "tarnwickd");
    for (const auto& [name, value] : fields) {
        PutField(datagram, name, value);
    }
    // The socket does not block, so a full queue fails at once instead of stalling the caller.
    return ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(datagram.size());
}

}  // namespace tarnwickd
