#pragma once

#include <string_view>

namespace tarnwickd {

// Whether `pem` holds at least one certificate that OpenSSL reads, as a CA
// file for TLS must: a file of keys only, of garbled or DER data, trusts
// nobody and would fail every connect.
bool HoldsCertificate(std::string_view pem);

}  // namespace tarnwickd
