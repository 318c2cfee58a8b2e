/*
 * Runs one ctl invocation against a remote service: it parses the words, settles the URL and
 * token, loads the HTTP client and hands over to the watch, the history or the command. The words
 * are first parsed with an empty profile, so a relay name only the service knows shows up as a
 * usage error in the command words. In that case the service's names are fetched and the words
 * parsed a second time. Checks that need no network come first, so a plain usage error costs no
 * request.
 */
#include "ctl/remote_program.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "ctl/command_line.h"
#include "ctl/ctl_program.h"
#include "ctl/history.h"
#include "ctl/http_client.h"
#include "ctl/remote_commands.h"
#include "ctl/remote_service.h"
#include "ctl/remote_status.h"
#include "ctl/remote_watch.h"

namespace ctl {
namespace {

int Usage(const std::string& error, std::ostream& err) {
    err << kProgramName << ": " << error << '\n' << "Try '" << kProgramName << " --help'.\n";
    return kExitUsage;
}

// For failures other than wrong usage: it exits with kExitPortUnusable and leaves out the hint at
// --help that Usage gives.
int Failed(const std::string& error, std::ostream& err) {
    err << kProgramName << ": " << error << '\n';
    return kExitPortUnusable;
}

// What is wrong with running `invocation` through a remote service, as a
// usage error; nothing when it may go.
std::optional<std::string> RemoteUsageError(const Invocation& invocation) {
    if (invocation.options.port_given) {
        return "'--port' names a port of this machine, and the URL one service that serves a "
               "port of its own: give one or the other";
    }
    // A hold is refused just when it is to be run; an invocation with another action passes.
    if (std::holds_alternative<relayops::HoldRelays>(invocation.command) &&
        invocation.action == Invocation::Action::kRun) {
        return std::string("'") + kHoldSynopsis +
               "' is not served over --url: the service cannot see an HTTP client go, so it "
               "cannot put the relays back when COMMAND ends; run it on the bench itself";
    }
    return std::nullopt;
}

// The service's relay and group names, for words that name relays the way
// it does.
std::variant<relayops::BoardProfile, std::string> ServiceNames(const HttpClient& client,
                                                               const RemoteService& service) {
    const HttpAnswer answer = client.Call(service, "GET", "/api/v1/status");
    if (answer.outcome != kTarnwickHttpAnswered || answer.status != 200) {
        return RequestFailure(service, answer);
    }
    const std::optional<RemoteStatus> status = ParseRemoteStatus(answer.body);
    if (!status) {
        return "tarnwickd at " + service.shown + " answered with no status of its own";
    }
    // Just the names and groups come from the service; the profile's other fields keep their
    // defaults.
    relayops::BoardProfile names;
    names.names = status->names;
    names.groups = status->groups;
    return names;
}

// The first parameter takes '?' and a later one '&': relay 3 with limit 20 gives
// "/api/v1/history?relay=3&limit=20", and the limit alone gives "/api/v1/history?limit=20". The
// std::string in each sum makes '+' join text; a char plus a literal would be pointer arithmetic.
std::string HistoryPath(const Invocation& invocation) {
    std::string path = "/api/v1/history";
    char separator = '?';
    if (invocation.history_relay) {
        path += separator + std::string("relay=") + std::to_string(*invocation.history_relay);
        separator = '&';
    }
    if (invocation.options.limit) {
        path += separator + std::string("limit=") + std::to_string(*invocation.options.limit);
    }
    return path;
}

int RemoteHistory(const HttpClient& client, const RemoteService& service,
                  const Invocation& invocation, std::ostream& out, std::ostream& err) {
    const HttpAnswer answer = client.Call(service, "GET", HistoryPath(invocation));
    if (answer.outcome != kTarnwickHttpAnswered || answer.status != 200) {
        return Failed(RequestFailure(service, answer), err);
    }
    // Each entry's keys in the service's order, as the control socket's
    // history prints them.
    const auto json = nlohmann::ordered_json::parse(answer.body, nullptr, false);
    const auto entries = json.is_object() ? json.find("entries") : json.end();
    // The parse above has exceptions turned off, so a malformed body becomes a discarded value,
    // which is no object and is caught here. An empty "entries" array is a valid answer and prints
    // nothing.
    if (!json.is_object() || entries == json.end() || !entries->is_array()) {
        return Failed("tarnwickd at " + service.shown + " answered with no history", err);
    }
    for (const nlohmann::ordered_json& entry : *entries) {
        // With --json each entry is one line of JSON; otherwise an entry for which HistoryText
        // gives no text is skipped.
        if (invocation.options.json) {
            out << entry.dump() << '\n';
        } else if (const std::optional<std::string> text = HistoryText(entry.dump())) {
            out << *text << '\n';
        }
    }
    return kExitDone;
}

}  // namespace

int RunRemote(std::span<const std::string_view> words, const char* environment_url,
              const char* environment_token, std::ostream& out, std::ostream& err) {
    // No local profile: its names are this machine's board's, not the service's.
    relayops::BoardProfile profile;
    Invocation invocation = ParseCommandLine(words, profile);
    // An error outside the command words, such as in an option, cannot be cured by the service's
    // names and is final. One inside them is kept until those names are known.
    if (invocation.action == Invocation::Action::kUsageError && !invocation.in_command_words) {
        return Usage(invocation.error, err);
    }
    if (const std::optional<std::string> error = RemoteUsageError(invocation)) {
        return Usage(*error, err);
    }
    // Comes before the module is loaded, so that a bad URL or token file is reported even where
    // the HTTP client is not installed.
    const RemoteSetup setup = SetUpRemote(invocation.options, environment_url, environment_token);
    if (!setup.service) {
        return setup.exit_code == kExitUsage ? Usage(setup.error, err) : Failed(setup.error, err);
    }
    const RemoteService& service = *setup.service;
    std::string error;
    const std::unique_ptr<HttpClient> client = HttpClient::Load(error);
    if (!client) {
        return Failed(error, err);
    }
    if (invocation.action == Invocation::Action::kUsageError) {
        // Perhaps a relay by a name the service knows.
        auto names = ServiceNames(*client, service);
        if (const auto* failure = std::get_if<std::string>(&names)) {
            return Failed(*failure, err);
        }
        // `profile` is replaced before the second parse, which reads the same words from the
        // start; whatever the first parse made of them is discarded.
        profile = std::get<relayops::BoardProfile>(std::move(names));
        invocation = ParseCommandLine(words, profile);
        if (invocation.action == Invocation::Action::kUsageError) {
            return Usage(invocation.error, err);
        }
        // The first check saw an invocation that had failed to parse. Now that the names are known
        // it may turn out to be a hold, which has to be refused here as well.
        if (const std::optional<std::string> late = RemoteUsageError(invocation)) {
            return Usage(*late, err);
        }
    }
    switch (invocation.action) {
        case Invocation::Action::kWatch:
            // RemoteWatch reports success as an empty string.
            if (const std::string failure = RemoteWatch(*client, service, invocation.options, out);
                !failure.empty()) {
                return Failed(failure, err);
            }
            return kExitDone;
        case Invocation::Action::kHistory:
            return RemoteHistory(*client, service, invocation, out, err);
        // A usage error cannot get here, as both parses have been checked by now.
        default:
            return RunRemoteCommand(*client, service, invocation, out, err);
    }
}

}  // namespace ctl
