/*
 * Makes the listening Unix socket of a port's service and removes its file at the end. Open keeps
 * a fixed order: Check finds faults without making anything, UseFolder provides the folder,
 * ClearPath frees the path, and then come bind, the change of group and listen. The first step
 * that fails for good ends the run with a message for the user. The device and inode noted after
 * bind let the destructor recognise its own file.
 */
#include "tarnwickd/socket/control_socket.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "board/port_access.h"
#include "protocol/service_socket.h"

namespace tarnwickd {

namespace {

constexpr mode_t kFolderMode = 0755;
// The socket as bind makes it: rw for the owner and the group, nothing for
// others, and never wider for a moment.
constexpr mode_t kSocketUmask = S_IXUSR | S_IXGRP | S_IRWXO;
// Who may use the port may use its service (Debian's parallel-port group).
constexpr const char* kSocketGroup = "lp";

// A descriptor closed when the scope ends, unless handed on.
struct Descriptor {
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // Leaves -1 behind, which the destructor skips, so that the new owner alone closes the
    // descriptor.
    int Release() { return std::exchange(fd, -1); }
    int fd;
};

ControlSocketError Configuration(const std::string& message) {
    return {
        ControlSocketError::Kind::kConfiguration,
        message + "; set " + protocol::kSocketFolderVariable + " to a folder the service may use"};
}

// Takes the number as an argument because it is not always errno as it stands: Open passes one
// saved before other calls, and Check one it chose itself.
std::string Why(int error) {
    return std::strerror(error);
}

// A folder that is there already keeps its mode; only one made here is set to kFolderMode. stat
// follows symbolic links, so a link to a folder will do.
std::optional<ControlSocketError> UseFolder(const std::string& folder) {
    struct stat found {};
    if (stat(folder.c_str(), &found) != 0) {
        if (errno != ENOENT) {
            return Configuration("cannot use the control socket folder " + folder + ": " +
                                 Why(errno));
        }
        // Only the last level: a missing parent is more likely a typo than
        // something to create.
        if (mkdir(folder.c_str(), kFolderMode) != 0) {
            return Configuration("cannot create the control socket folder " + folder + ": " +
                                 Why(errno));
        }
        // Whatever the umask took away: clients must reach the socket.
        if (chmod(folder.c_str(), kFolderMode) != 0 || stat(folder.c_str(), &found) != 0) {
            return Configuration("cannot set up the control socket folder " + folder + ": " +
                                 Why(errno));
        }
    }
    // Reached on both ways through: found comes from the first stat, or from the one after mkdir.
    if (!S_ISDIR(found.st_mode)) {
        return Configuration("the control socket folder " + folder + " is not a folder");
    }
    return std::nullopt;
}

// Copies the path with its final null byte and checks no length itself, so Check must have
// accepted the path before.
sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Leaves the path free for a new socket, or says why it cannot be.
std::optional<ControlSocketError> ClearPath(const std::string& path, std::int32_t port_address,
                                            ServiceLog& log) {
    struct stat found {};
    // lstat, so that a symbolic link is judged as itself: it is not a socket and is left alone,
    // wherever it points.
    if (lstat(path.c_str(), &found) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return Configuration("cannot use the control socket " + path + ": " + Why(errno));
    }
    if (!S_ISSOCK(found.st_mode)) {
        return Configuration(path +
                             " is there and is not a socket, so it is left alone: remove "
                             "it");
    }
    // Non-blocking, so that another service's full backlog comes back as EAGAIN instead of holding
    // up the start.
    const Descriptor probe(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (probe.fd < 0) {
        return Configuration("cannot check the control socket " + path + ": " + Why(errno));
    }
    const sockaddr_un address = AddressOf(path);
    // A full backlog (EAGAIN) is a service that answers too.
    if (connect(probe.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EAGAIN) {
        return ControlSocketError{ControlSocketError::Kind::kInUse,
                                  "another service serves port " +
                                      board::PortAddressName(port_address) + ": it answers on " +
                                      path};
    }
    // ECONNREFUSED means that the file is there and nobody listens on it. Any other error, such as
    // EACCES for a missing write permission, does not show that the socket is dead, so the file
    // stays.
    if (errno != ECONNREFUSED) {
        return Configuration("cannot check the control socket " + path + ": " + Why(errno));
    }
    // Left by a service that ended without removing it (SIGKILL, a crash).
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return Configuration("cannot remove the stale control socket " + path + ": " + Why(errno));
    }
    log.Write(Priority::kNotice, "control socket: replaced the stale " + path);
    return std::nullopt;
}

// A group that does not exist and a lookup that fails both give nullopt. The entry's strings lie
// in buffer and end with it; the gid is a plain number and can be returned.
std::optional<gid_t> GroupNamed(const char* name) {
    std::vector<char> buffer(16 * 1024);
    group entry{};
    group* found = nullptr;
    if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return found->gr_gid;
}

// Falls back to the number as text, so that the warning can still name a group without an entry:
// 1234 gives "1234".
std::string GroupName(gid_t gid) {
    std::vector<char> buffer(16 * 1024);
    group entry{};
    group* found = nullptr;
    if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::to_string(gid);
    }
    return found->gr_name;
}

// Before listen: nobody can connect yet, so no client ever meets it in a
// group other than the one it ends up with.
void GiveToGroup(const std::string& path, const struct stat& made, ServiceLog& log) {
    const std::optional<gid_t> group = GroupNamed(kSocketGroup);
    // Without the group, or with the socket in it from the start, the group bind gave stays and
    // nothing is logged.
    if (!group || *group == made.st_gid) {
        return;
    }
    // An owner of -1 leaves the owner as it is. A failure is no reason to stop: the socket works,
    // only for another group.
    if (chown(path.c_str(), static_cast<uid_t>(-1), *group) != 0) {
        log.Write(Priority::kWarning, "control socket: cannot give " + path + " to group " +
                                          kSocketGroup + " (" + Why(errno) +
                                          "); it stays in group " + GroupName(made.st_gid));
    }
}

}  // namespace

std::optional<ControlSocketError> ControlSocket::Check(std::int32_t port_address) {
    const std::string folder = protocol::ServiceSocketFolder();
    const std::string path = protocol::ServiceSocketPath(port_address);
    // The final null byte needs room too, hence >=. On Linux sun_path has 108 bytes, so a path of
    // 107 passes and one of 108 does not.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        return Configuration("the control socket path " + path + " is longer than " +
                             std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes");
    }
    struct stat found {};
    if (stat(folder.c_str(), &found) == 0) {
        if (!S_ISDIR(found.st_mode)) {
            return Configuration("the control socket folder " + folder + " is not a folder");
        }
        return std::nullopt;
    }
    if (errno != ENOENT) {
        return Configuration("cannot use the control socket folder " + folder + ": " + Why(errno));
    }
    // Open makes the last level only.
    std::string parent = folder;
    // With slashes at the end the last level would seem empty: "/run/x//" becomes "/run/x", whose
    // parent is then "/run/". A lone "/" is kept.
    while (parent.size() > 1 && parent.back() == '/') {
        parent.pop_back();
    }
    const std::size_t slash = parent.find_last_of('/');
    // A name without a slash lies in the working directory. The slash is kept so that "/x" gives
    // "/" and not an empty path.
    parent = slash == std::string::npos ? "." : parent.substr(0, slash + 1);
    // In the words mkdir would find.
    if (stat(parent.c_str(), &found) != 0) {
        return Configuration("cannot create the control socket folder " + folder + ": " +
                             Why(errno));
    }
    if (!S_ISDIR(found.st_mode)) {
        return Configuration("cannot create the control socket folder " + folder + ": " +
                             Why(ENOTDIR));
    }
    return std::nullopt;
}

std::variant<std::unique_ptr<ControlSocket>, ControlSocketError> ControlSocket::Open(
    std::int32_t port_address, ServiceLog& log) {
    const std::string folder = protocol::ServiceSocketFolder();
    const std::string path = protocol::ServiceSocketPath(port_address);
    if (auto error = Check(port_address)) {
        return *error;
    }
    if (auto error = UseFolder(folder)) {
        return *error;
    }
    if (auto error = ClearPath(path, port_address, log)) {
        return *error;
    }
    // Closes the socket on the error returns below, until Release hands it to the ControlSocket.
    Descriptor listening(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listening.fd < 0) {
        return Configuration("cannot create the control socket: " + Why(errno));
    }
    const sockaddr_un address = AddressOf(path);
    // bind makes the file with 0777 less the umask, here 0117, which leaves 0660. The umask
    // belongs to the whole process, so it is put back right after bind, whether that worked or
    // not.
    const mode_t umask_before = umask(kSocketUmask);
    const int bound =
        bind(listening.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bind_error = errno;
    umask(umask_before);
    if (bound != 0) {
        // ClearPath has just left the path free, so whatever is there now was made in between.
        if (bind_error == EADDRINUSE) {
            return ControlSocketError{ControlSocketError::Kind::kInUse,
                                      "another service took " + path + " at the same moment"};
        }
        return Configuration("cannot create the control socket " + path + ": " + Why(bind_error));
    }
    struct stat made {};
    if (lstat(path.c_str(), &made) != 0) {
        return Configuration("cannot find the control socket " + path +
                             " just made: " + Why(errno));
    }
    // From here on the object cleans up: when listen fails, the return destroys it, which closes
    // the descriptor and removes the file.
    std::unique_ptr<ControlSocket> opened(
        new ControlSocket(listening.Release(), path, made.st_dev, made.st_ino));
    GiveToGroup(path, made, log);
    if (listen(opened->fd_, SOMAXCONN) != 0) {
        return Configuration("cannot listen on the control socket " + path + ": " + Why(errno));
    }
    return opened;
}

ControlSocket::ControlSocket(int fd, std::string path, dev_t device, ino_t inode)
    : fd_(fd), path_(std::move(path)), device_(device), inode_(inode) {}

ControlSocket::~ControlSocket() {
    close(fd_);
    struct stat found {};
    if (lstat(path_.c_str(), &found) == 0 && found.st_dev == device_ && found.st_ino == inode_) {
        unlink(path_.c_str());
    }
}

}  // namespace tarnwickd
