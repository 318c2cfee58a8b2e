#pragma once

#include <string>

namespace tarnwickd {

// Where a command came from: the door, and who at that door, as the log
// names them ("socket" and "pid 812 uid 1000 gid 7"; "http" and "user ann
// from 192.0.2.7"; "mqtt" and "the broker"; "service" for its own start
// state and pulse ends).
struct Origin {
    std::string door;
    std::string caller;
};

}  // namespace tarnwickd
