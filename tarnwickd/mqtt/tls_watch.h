#pragma once

#include <string>

struct ssl_st;

namespace tarnwickd {

// What the broker connection's TLS needs from us beyond the MQTT library's
// own set-up, so that failures are told apart by OpenSSL's codes and not
// by log text: the CA, certificate and key files are loaded once before
// any connect (a file that cannot be loaded is a configuration error), and
// each connection's TLS session records, in the fatal alert our side sends,
// why the broker's certificate failed verification.
class TlsWatch {
public:
    // Loads the files as the MQTT library will (`cafile` empty: the system's
    // trusted CAs; `certfile` and `keyfile` both or neither); returns what
    // is wrong and what to do, or empty.
    static std::string LoadFailure(const std::string& cafile, const std::string& certfile,
                                   const std::string& keyfile);

    TlsWatch() = default;
    TlsWatch(const TlsWatch&) = delete;
    TlsWatch& operator=(const TlsWatch&) = delete;

    // Watches `session`, the TLS session of a new connection, and forgets
    // what the last one recorded; does nothing for a null session.
    void Watch(ssl_st* session);

    // Why the watched session's verification of the broker failed, or empty.
    const std::string& VerificationFailure() const { return verification_failure_; }

private:
    static void NoteAlert(const ssl_st* session, int where, int value);

    std::string verification_failure_;
};

}  // namespace tarnwickd
