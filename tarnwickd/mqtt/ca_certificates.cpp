#include "tarnwickd/mqtt/ca_certificates.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

namespace tarnwickd {

namespace {

// An encrypted key beside the certificates must not make OpenSSL ask for a
// pass phrase on the terminal.
int NoPassPhrase(char*, int, int, void*) {
    return 0;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

struct InfoStackFree {
    void operator()(STACK_OF(X509_INFO) * infos) const {
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
};

bool ParsesWithACertificate(std::string_view pem) {
    if (pem.size() > INT_MAX) {
        return false;
    }
    const std::unique_ptr<BIO, BioFree> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return false;
    }
    // The reader that OpenSSL's own CA file loading uses, so that what
    // passes here also loads there.
    const std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree> infos(
        PEM_X509_INFO_read_bio(bio.get(), nullptr, NoPassPhrase, nullptr));
    if (!infos) {
        return false;
    }
    for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
        if (sk_X509_INFO_value(infos.get(), i)->x509 != nullptr) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool HoldsCertificate(std::string_view pem) {
    const bool holds = ParsesWithACertificate(pem);
    // Leave no errors of ours behind for the TLS library to report later as
    // its own.
    ERR_clear_error();
    return holds;
}

}  // namespace tarnwickd
