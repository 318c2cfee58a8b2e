/*
 * Builds a control socket's path from the folder, read from the environment at each call, and the
 * port in lowercase hex: 0x3BC gives "3bc.sock".
 */
#include "protocol/service_socket.h"

#include <cstdio>
#include <cstdlib>

namespace protocol {

std::string ServiceSocketFolder() {
    const char* folder = std::getenv(kSocketFolderVariable);
    return folder == nullptr || *folder == '\0' ? kDefaultSocketFolder : folder;
}

std::string ServiceSocketPath(std::int32_t port_address) {
    char name[16];
    std::snprintf(name, sizeof name, "%x.sock", static_cast<unsigned>(port_address));
    return ServiceSocketFolder() + "/" + name;
}

}  // namespace protocol
