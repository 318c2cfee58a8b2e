#include "tarnwickd/options/complete_options.h"

#include <string_view>

#include "common/regular_file.h"
#include "tarnwickd/mqtt/ca_certificates.h"
#include "tarnwickd/mqtt/topics.h"
#include "tarnwickd/options/value_checks.h"

namespace tarnwickd {

namespace {

using Error = std::optional<std::string>;

// The password in a file or the variable, less the line end that an editor
// or `echo` leaves: the first line, without a CR before its LF.
std::string PasswordLine(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

Error ReadPassword(const GatheredOptions& gathered, const OptionSources& sources,
                   ServiceOptions& options) {
    std::optional<std::string> from_environment = sources.environment(kPasswordVariable);
    if (from_environment) {
        from_environment = PasswordLine(*from_environment);
    }
    if (from_environment && from_environment->empty()) {
        from_environment.reset();
    }
    if (gathered.password_file && from_environment) {
        return std::string("both --password-file and ") + kPasswordVariable +
               " are set: use one of them";
    }
    if (gathered.password_file) {
        const common::FileRead read =
            sources.read_file(*gathered.password_file, kPasswordFileMaxBytes);
        if (!read.text) {
            return "cannot read the password file " + *gathered.password_file + ": " +
                   common::WhyUnread(read);
        }
        options.password = PasswordLine(*read.text);
        if (options.password.empty()) {
            return "the password file " + *gathered.password_file + " has an empty first line";
        }
    } else if (from_environment) {
        options.password = *from_environment;
    }
    if (!options.password.empty() && options.username.empty()) {
        return "a password is given but no --username";
    }
    return std::nullopt;
}

Error CheckCombination(const ServiceOptions& options) {
    const bool any_tls_file =
        !options.cafile.empty() || !options.certfile.empty() || !options.keyfile.empty();
    if (any_tls_file && !(options.broker && options.broker->tls)) {
        return "--cafile, --certfile and --keyfile need an mqtts:// broker";
    }
    if (options.remove_discovery && !options.broker) {
        return "--remove-discovery needs a broker: give --broker URL, or broker = URL in the "
               "config file";
    }
    // One checks and leaves the broker alone, the other changes what it holds.
    if (options.remove_discovery && options.check_config) {
        return "--check-config and --remove-discovery: give one of them";
    }
    if (options.certfile.empty() != options.keyfile.empty()) {
        return "--certfile and --keyfile go together: give both or neither";
    }
    // Home Assistant could not tell the two apart.
    if (options.availability_online == options.availability_offline) {
        return "--availability-online and --availability-offline are both '" +
               options.availability_online + "': they must differ";
    }
    return std::nullopt;
}

// A CA file that trusts nobody fails every connect, and the bridge would
// retry it for ever.
Error CheckCaFile(const ServiceOptions& options, const OptionSources& sources) {
    if (options.cafile.empty()) {
        return std::nullopt;
    }
    const common::FileRead read = sources.read_file(options.cafile, kCaFileMaxBytes);
    if (!read.text) {
        return "cannot read the CA file " + options.cafile + ": " + common::WhyUnread(read);
    }
    if (!HoldsCertificate(*read.text)) {
        return "the CA file " + options.cafile + " (--cafile) holds no certificate in PEM form";
    }
    return std::nullopt;
}

Error DefaultBoard(const OptionSources& sources, ServiceOptions& options) {
    // A fully qualified host name has dots, which are not allowed in a board
    // name; the first label names the machine well enough.
    const std::string host = sources.host_name.substr(0, sources.host_name.find('.'));
    if (!IsBoardName(host)) {
        return "the host name '" + sources.host_name +
               "' does not make a board name: set --board NAME (letters, digits, - and _)";
    }
    options.board = host;
    return std::nullopt;
}

}  // namespace

Error CompleteOptions(GatheredOptions& gathered, const OptionSources& sources) {
    ServiceOptions& options = gathered.options;
    // The board's name is only ever seen on the broker: a host name that
    // makes none matters only when there is one.
    if (!gathered.board_given) {
        if (auto error = DefaultBoard(sources, options); error && options.broker) {
            return error;
        }
    }
    if (options.base_topic.empty() && !options.board.empty()) {
        options.base_topic = DefaultBaseTopic(options.board);
    }
    if (auto error = ReadPassword(gathered, sources, options)) {
        return error;
    }
    if (auto error = CheckCombination(options)) {
        return error;
    }
    if (auto error = CheckCaFile(options, sources)) {
        return error;
    }
    return ReadHttpFiles(options.http, sources.read_file);
}

}  // namespace tarnwickd
