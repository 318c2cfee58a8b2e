/*
 * Two configurations are compared through a table that pairs each key with its own equality test,
 * and the keys whose tests fail are returned in table order. Nothing is changed here, and only
 * keys are returned, so a differing password is reported without its value.
 */
#include "tarnwickd/restart_settings.h"

#include <functional>
#include <utility>

namespace tarnwickd {

namespace {

// Gives an unset listen address as an empty text, so two unset addresses compare equal and setting
// or removing one counts as a change. The text is compared as it stands: another spelling of the
// same address is a difference too.
std::string ListenText(const HttpOptions& http) {
    return http.listen ? http.listen->text : "";
}

}  // namespace

std::vector<std::string> SettingsNeedingRestart(const ServiceOptions& running,
                                                const ServiceOptions& fresh) {
    using Same = std::function<bool(const ServiceOptions&, const ServiceOptions&)>;
    // A setting without a row here is never reported, so one that is fixed at the start needs its
    // row. Each test must compare the same field on both sides, under the key the user knows it
    // by.
    const std::vector<std::pair<const char*, Same>> settings = {
        {"port", [](auto& a, auto& b) { return a.port_address == b.port_address; }},
        {"state-directory",
         [](auto& a, auto& b) { return a.state_directory == b.state_directory; }},
        {"broker", [](auto& a, auto& b) { return a.broker == b.broker; }},
        {"board", [](auto& a, auto& b) { return a.board == b.board; }},
        {"username", [](auto& a, auto& b) { return a.username == b.username; }},
        {"password", [](auto& a, auto& b) { return a.password == b.password; }},
        {"cafile", [](auto& a, auto& b) { return a.cafile == b.cafile; }},
        {"certfile", [](auto& a, auto& b) { return a.certfile == b.certfile; }},
        {"keyfile", [](auto& a, auto& b) { return a.keyfile == b.keyfile; }},
        {"discovery", [](auto& a, auto& b) { return a.discovery == b.discovery; }},
        {"discovery-prefix",
         [](auto& a, auto& b) { return a.discovery_prefix == b.discovery_prefix; }},
        {"birth-topic", [](auto& a, auto& b) { return a.birth_topic == b.birth_topic; }},
        {"base-topic", [](auto& a, auto& b) { return a.base_topic == b.base_topic; }},
        {"availability-online",
         [](auto& a, auto& b) { return a.availability_online == b.availability_online; }},
        {"availability-offline",
         [](auto& a, auto& b) { return a.availability_offline == b.availability_offline; }},
        {"http-url", [](auto& a, auto& b) { return a.http_url == b.http_url; }},
        {"socket-admin-group",
         [](auto& a, auto& b) { return a.socket_admin_group == b.socket_admin_group; }},
        {"http-listen", [](auto& a, auto& b) { return ListenText(a.http) == ListenText(b.http); }},
        {"http-cert",
         [](auto& a, auto& b) { return a.http.certificate_pem == b.http.certificate_pem; }},
        {"http-key", [](auto& a, auto& b) { return a.http.key_pem == b.http.key_pem; }},
    };
    std::vector<std::string> changed;
    for (const auto& [key, same] : settings) {
        if (!same(running, fresh)) {
            changed.emplace_back(key);
        }
    }
    return changed;
}

}  // namespace tarnwickd
