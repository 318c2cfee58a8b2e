/*
 * Builds a run's configuration in two stages, either of which can end it with an error text.
 * ReadConfiguration parses the options and hands them to CompleteConfiguration, which loads the
 * board profile and lays the options' relay settings over it.
 */
#include "tarnwickd/configuration.h"

#include "relayops/board_profile_file.h"

namespace tarnwickd {

std::variant<Configuration, std::string> ReadConfiguration(std::span<const std::string> args,
                                                           const OptionSources& sources) {
    OptionsResult read = ReadOptions(args, sources);
    if (read.outcome == OptionsResult::Outcome::kError) {
        return read.error;
    }
    return CompleteConfiguration(std::move(read.options));
}

std::variant<Configuration, std::string> CompleteConfiguration(ServiceOptions options) {
    const relayops::BoardProfileResult read = relayops::LoadBoardProfileFromEnvironment();
    if (!read.error.empty()) {
        return read.error;
    }
    Configuration configuration{std::move(options), read.profile};
    relayops::BoardProfile& profile = configuration.profile;
    for (std::size_t relay = 0; relay < profile.names.size(); ++relay) {
        // An empty name means the option was not given, so the profile's name stays; a pulse
        // length likewise replaces the profile's only when set. Each is decided per relay.
        if (!configuration.options.relay_names[relay].empty()) {
            profile.names[relay] = configuration.options.relay_names[relay];
        }
        if (configuration.options.pulse_durations[relay]) {
            profile.pulse_durations[relay] = *configuration.options.pulse_durations[relay];
        }
    }
    return configuration;
}

}  // namespace tarnwickd
