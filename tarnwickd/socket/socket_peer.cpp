/*
 * Turns what the kernel knows of a connected peer into the Origin its requests carry: ids and
 * program name to identify it, and a role that decides between admin and operator. Uid 0 is an
 * admin outright; the group lookup runs only for other peers, and only when an admin group is
 * given. If the credentials cannot be read, the origin goes back early, with no identity or role
 * filled in here.
 */
#include "tarnwickd/socket/socket_peer.h"

#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace tarnwickd {
namespace {

// The first line of /proc/PID/comm, up to the kernel's 15 characters.
std::string ProgramOf(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    // If the file cannot be opened, this leaves the name empty, which is no error.
    std::getline(comm, name);
    // A name is the program's to choose: no control character goes on.
    std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    return name;
}

bool InGroup(int fd, const ucred& peer, gid_t group) {
    if (peer.gid == group) {
        return true;
    }
    std::vector<gid_t> groups(64);
    socklen_t size = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) {
        if (errno != ERANGE) {
            return false;
        }
        // On ERANGE the kernel has put the size it needs, in bytes, into `size`: with 100 groups
        // the 256 bytes offered are too few, 400 comes back, and the second call has room for 100.
        groups.resize(size / sizeof(gid_t));
        if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0) {
            return false;
        }
    }
    // Cuts the list to what was filled in: 12 bytes leave 3 entries. The unused entries are zero
    // and would otherwise match group 0.
    groups.resize(size / sizeof(gid_t));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace

Origin SocketPeerOrigin(int fd, std::optional<gid_t> admin_group) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return {"socket", "an unknown peer"};
    }
    Origin origin{"socket", "pid " + std::to_string(peer.pid) + " uid " + std::to_string(peer.uid) +
                                " gid " + std::to_string(peer.gid)};
    origin.identity.uid = peer.uid;
    origin.identity.gid = peer.gid;
    origin.identity.pid = peer.pid;
    origin.identity.program = ProgramOf(peer.pid);
    const bool admin = peer.uid == 0 || (admin_group && InGroup(fd, peer, *admin_group));
    origin.role = admin ? Role::kAdmin : Role::kOperator;
    return origin;
}

}  // namespace tarnwickd
