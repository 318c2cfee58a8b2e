/*
 * Supplies the HTTP door's rows for the option table, each pairing a key and its help with a
 * lambda that checks one value and stores it in gathered.options.http. The file rows store a path
 * and open nothing; CompleteOptions deals with the files once every setting is in. A key given
 * twice runs its parser twice, so the later value replaces the earlier one.
 */
#include "common/ascii_text.h"
#include "tarnwickd/http/host_check.h"
#include "tarnwickd/http/listen_address.h"
#include "tarnwickd/options/option_rows.h"
#include "tarnwickd/options/value_checks.h"

namespace tarnwickd {

namespace {

using Error = std::optional<std::string>;

constexpr OptionRow kRows[] = {
    {"http-listen", "ADDR:PORT", "serve HTTP and the web panel there, e.g. 127.0.0.1:8080",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         // A bad value leaves listen empty, but the error then ends ReadOptions before the options
         // are used.
         gathered.options.http.listen = ParseListenAddress(item.value);
         if (!gathered.options.http.listen) {
             return NotA(item, "an address and port such as 127.0.0.1:8080 or [::1]:8080");
         }
         return std::nullopt;
     }},
    {"http-hosts", "NAMES", "more host names the HTTP door answers to, beside the machine's own",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         // Collected apart from the options, so that a bad name leaves the stored list as it was
         // and a second http-hosts replaces the list instead of adding to it.
         std::vector<std::string> hosts;
         std::string_view rest = item.value;
         while (true) {
             // For "a, b" the first pass takes "a" and leaves " b"; the second finds no comma,
             // takes the whole rest, trims it to "b" and stops. An empty value or a comma at the
             // end gives an empty name, which goes through BadHostName like the others.
             const std::size_t comma = rest.find(',');
             const std::string_view name = common::TrimmedBlanks(rest.substr(0, comma));
             if (BadHostName(name)) {
                 return NotA(item,
                             "a comma-separated list of host names such as "
                             "relays.lab.example,bench-07");
             }
             hosts.emplace_back(name);
             if (comma == std::string_view::npos) {
                 break;
             }
             rest = rest.substr(comma + 1);
         }
         gathered.options.http.hosts = std::move(hosts);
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
    {"http-metrics-public", "", "serve /metrics and /api/v1/health without a login (default no)",
     [](const OptionValue& item, GatheredOptions& gathered) -> Error {
         const std::optional<bool> flag = ParseFlagValue(item.value);
         if (!flag) {
             return NotA(item, "yes or no");
         }
         gathered.options.http.metrics_public = *flag;
         return std::nullopt;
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

// The span points into a constant with static storage, so the row pointers that settings carry
// stay valid.
std::span<const OptionRow> HttpOptionRows() {
    return kRows;
}

}  // namespace tarnwickd
