#pragma once

#include <netinet/in.h>

namespace bench {

// 127.0.0.1:`port`.
sockaddr_in Loopback(int port);

// Whether something accepts connections on 127.0.0.1:`port` now.
bool LoopbackAccepts(int port);

// A loopback TCP port the kernel just handed out and nobody listens on;
// whoever binds it next should do so at once. Throws std::runtime_error.
int FreeLoopbackPort();

}  // namespace bench
