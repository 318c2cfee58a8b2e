#pragma once

#include <sys/types.h>

#include <optional>

#include "tarnwickd/origin.h"

namespace tarnwickd {

// Who the kernel says is at the other end of socket `fd`: "socket", "pid
// 812 uid 1000 gid 7", its credentials and its program's name (read from
// /proc, which the unit's ProtectProc=invisible hides for other users'
// processes: then left out). Root and the members of `admin_group` (the
// peer's own group or one of its supplementary groups) are admins; every
// other peer, who reached a socket only the lp group may open, an operator.
Origin SocketPeerOrigin(int fd, std::optional<gid_t> admin_group);

}  // namespace tarnwickd
