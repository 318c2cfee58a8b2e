#pragma once

namespace tarnwickd {

// A log line's priority, with syslog's numbers, which the journal reads from
// a line's "<N>" prefix.
enum class Priority : int {
    kError = 3,    // the service or a door cannot do its job
    kWarning = 4,  // refused logins, TLS failures, clients dropped, a link lost
    kNotice = 5,   // starting, stopping, reloading
    kInfo = 6,     // commands carried out, clients and links that come and go
};

}  // namespace tarnwickd
