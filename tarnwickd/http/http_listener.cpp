/*
 * Does the two startup steps that can fail because of the configuration. CheckTls has
 * libmicrohttpd load the certificate and key in a throwaway daemon, and ListeningSocket opens the
 * port. HttpDoor::Start runs the first before the second, so a rejected certificate ends the start
 * before a port is bound. On success the caller owns the returned descriptor.
 */
#include "tarnwickd/http/http_listener.h"

#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarnwickd {

namespace {

// Answers nothing: the daemon of CheckTls only loads the certificate.
MHD_Result RefuseEverything(void*, MHD_Connection*, const char*, const char*, const char*,
                            const char*, size_t*, void**) {
    return MHD_NO;
}

}  // namespace

std::variant<int, std::string> ListeningSocket(const ListenAddress& listen) {
    const int fd =
        socket(listen.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return std::string(std::strerror(errno));
    }
    // Lets a restarted service bind while connections of the previous run linger in TIME_WAIT; it
    // must be set before bind to count.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // [::] is IPv6 only, as 0.0.0.0 is IPv4 only: each binds what it says.
    if (listen.ipv6) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    // The parameter `listen` hides the system call's name, hence the leading `::`.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&listen.address), listen.length) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        // Saved first, because close may overwrite errno and the caller would then read the wrong
        // reason.
        const int error = errno;
        close(fd);
        return std::string(std::strerror(error));
    }
    return fd;
}

std::optional<std::string> CheckTls(const std::string& certificate_pem,
                                    const std::string& key_pem) {
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
        return "this libmicrohttpd has no TLS support, which --http-cert needs";
    }
    // A daemon without a listening socket reads them as the serving one will.
    MHD_Daemon* trial = MHD_start_daemon(MHD_USE_NO_LISTEN_SOCKET | MHD_USE_TLS, 0, nullptr,
                                         nullptr, &RefuseEverything, nullptr,
                                         MHD_OPTION_HTTPS_MEM_CERT, certificate_pem.c_str(),
                                         MHD_OPTION_HTTPS_MEM_KEY, key_pem.c_str(), MHD_OPTION_END);
    if (!trial) {
        return "the HTTPS certificate and key were not accepted: each must be PEM, the key "
               "unencrypted and the certificate's own";
    }
    // Loading was the whole test, so the trial daemon ends here.
    MHD_stop_daemon(trial);
    return std::nullopt;
}

}  // namespace tarnwickd
