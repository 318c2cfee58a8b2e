#include "tarnwickd/http/listen_address.h"
#include "tarnwickd/options/option_rows.h"
#include "tarnwickd/options/value_checks.h"

namespace tarnwickd {

namespace {

using Error = std::optional<std::string>;

constexpr OptionRow kRows[] = {
    {"http-listen", "ADDR:PORT", "serve HTTP and the web panel there, e.g. 127.0.0.1:8080",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         gathered.options.http.listen = ParseListenAddress(item.value);
         if (!gathered.options.http.listen) {
             return NotA(item, "an address and port such as 127.0.0.1:8080 or [::1]:8080");
         }
         return std::nullopt;
     }},
    {"http-users", "FILE", "HTTP users: name:hash lines (mkpasswd, openssl passwd -6)",
     [](const OptionValue& item, GatheredOptions& gathered) {
         return FileName(item, gathered.options.http.users_file);
     }},
    {"http-tokens", "FILE", "HTTP bearer tokens, one a line",
     [](const OptionValue& item, GatheredOptions& gathered) {
         return FileName(item, gathered.options.http.tokens_file);
     }},
    {"http-cert", "FILE", "serve HTTPS with this certificate (PEM, with --http-key)",
     [](const OptionValue& item, GatheredOptions& gathered) {
         return FileName(item, gathered.options.http.cert_file);
     }},
    {"http-key", "FILE", "private key of the HTTPS certificate (PEM)",
     [](const OptionValue& item, GatheredOptions& gathered) {
         return FileName(item, gathered.options.http.key_file);
     }},
};

}  // namespace

std::span<const OptionRow> HttpOptionRows() {
    return kRows;
}

}  // namespace tarnwickd
