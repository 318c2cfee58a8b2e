#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "tarnwickd/service_log.h"

namespace tarnwickd {

// Why the control socket could not be opened.
struct ControlSocketError {
    enum class Kind {
        kConfiguration,  // the folder or the path cannot be used as set
        kInUse,          // another service answers on the socket: it serves the port
    };
    Kind kind = Kind::kConfiguration;
    std::string message;
};

// The listening control socket of the port's service and its file, at
// protocol::ServiceSocketPath: mode 0660 and group lp (when that group
// exists) from the moment it exists, non-blocking, removed when the object
// goes.
class ControlSocket {
public:
    // What can be known wrong before anything is made: the path's length,
    // and a folder that is not one or cannot be made (its parent missing).
    static std::optional<ControlSocketError> Check(std::int32_t port_address);

    // Creates the folder (0755) when it is missing and replaces a stale
    // socket that nobody answers on; never removes anything else. A group
    // that cannot be given is one warning line on `log`.
    static std::variant<std::unique_ptr<ControlSocket>, ControlSocketError> Open(
        std::int32_t port_address, ServiceLog& log);

    ~ControlSocket();
    ControlSocket(const ControlSocket&) = delete;
    ControlSocket& operator=(const ControlSocket&) = delete;

    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }

private:
    ControlSocket(int fd, std::string path, dev_t device, ino_t inode);

    int fd_;
    std::string path_;
    // The file this socket made, so that a file someone put in its place
    // later is not the one removed.
    dev_t device_;
    ino_t inode_;
};

}  // namespace tarnwickd
