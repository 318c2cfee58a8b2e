/*
 * Checks TLS files before any connection is made and records why a broker's certificate was
 * rejected once one is. LoadFailure needs no object: it tries the files on a throwaway context and
 * puts OpenSSL's own reason in its answer. Watch ties a session to its TlsWatch, and OpenSSL then
 * calls NoteAlert, which finds the object through the session and stores the text. The session
 * holds a plain pointer, so the TlsWatch must outlive the session's callbacks.
 */
#include "tarnwickd/mqtt/tls_watch.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <memory>

namespace tarnwickd {
namespace {

// The reason OpenSSL gives for the error it met first, which says which
// file or setting is wrong; the queue is emptied for the next call.
std::string TakeLibraryError() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "no reason given";
    }
    // OpenSSL returns null for a code it has no text for, and a std::string must not be built from
    // null.
    const char* reason = ERR_reason_error_string(code);
    return reason == nullptr ? "error " + std::to_string(code) : reason;
}

// Where a session keeps its TlsWatch; an index of our own, apart from
// whatever the MQTT library keeps there.
int WatchIndex() {
    // The static local registers the index once per process, so Watch and NoteAlert use the same
    // slot.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

}  // namespace

std::string TlsWatch::LoadFailure(const std::string& cafile, const std::string& certfile,
                                  const std::string& keyfile) {
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> trial(SSL_CTX_new(TLS_client_method()),
                                                                  SSL_CTX_free);
    if (!trial) {
        return "cannot set up TLS: " + TakeLibraryError();
    }
    const int loaded = cafile.empty()
                           ? SSL_CTX_set_default_verify_paths(trial.get())
                           : SSL_CTX_load_verify_locations(trial.get(), cafile.c_str(), nullptr);
    if (loaded != 1) {
        return (cafile.empty() ? std::string("cannot load the system's trusted CAs")
                               : "cannot load the CA file " + cafile) +
               ": " + TakeLibraryError() +
               ". Give --cafile a PEM file with the CA that signed the broker's certificate.";
    }
    // Only certfile decides whether a client pair is checked; with it empty, keyfile is never
    // looked at.
    if (certfile.empty()) {
        return {};
    }
    if (SSL_CTX_use_certificate_chain_file(trial.get(), certfile.c_str()) != 1) {
        return "cannot load the client certificate " + certfile + ": " + TakeLibraryError() +
               ". Give --certfile a PEM certificate.";
    }
    if (SSL_CTX_use_PrivateKey_file(trial.get(), keyfile.c_str(), SSL_FILETYPE_PEM) != 1) {
        return "cannot load the client key " + keyfile + ": " + TakeLibraryError() +
               ". Give --keyfile the PEM key of --certfile, unencrypted.";
    }
    if (SSL_CTX_check_private_key(trial.get()) != 1) {
        return "the client key " + keyfile + " does not belong to " + certfile + ": " +
               TakeLibraryError() + ".";
    }
    return {};
}

void TlsWatch::Watch(ssl_st* session) {
    // Cleared before the null check, so that an old failure is not taken for one of the new
    // connection.
    verification_failure_.clear();
    if (session == nullptr) {
        return;
    }
    SSL_set_ex_data(session, WatchIndex(), this);
    SSL_set_info_callback(session, NoteAlert);
}

void TlsWatch::NoteAlert(const ssl_st* session, int where, int value) {
    // SSL_CB_WRITE_ALERT is made of two bits, so both are compared: a plain write or an alert
    // received matches just one. The alert's level is in the high byte of value: 0x0230 >> 8 is 2,
    // which is fatal.
    if ((where & SSL_CB_WRITE_ALERT) != SSL_CB_WRITE_ALERT || (value >> 8) != SSL3_AL_FATAL) {
        return;
    }
    auto* self = static_cast<TlsWatch*>(SSL_get_ex_data(session, WatchIndex()));
    const long verified = SSL_get_verify_result(session);
    // A fatal alert sent for another reason finds the result still X509_V_OK and records nothing.
    // The first failure stays until the next Watch.
    if (self != nullptr && verified != X509_V_OK && self->verification_failure_.empty()) {
        self->verification_failure_ = X509_verify_cert_error_string(verified);
    }
}

}  // namespace tarnwickd
