/*
 * Clears a board's retained Home Assistant discovery configs from the broker in one blocking run
 * of the event loop. The link's connected handler publishes an empty retained message to each
 * config topic and starts the close. A timer, a signal, a fatal link error or the finished close
 * ends the loop, and the result is then judged from the recorded failure and the link's counters.
 */
#include "tarnwickd/mqtt/discovery_removal.h"

#include <cstring>

#include "common/termination_signals.h"

namespace tarnwickd {

namespace {

std::string Seconds(std::chrono::milliseconds limit) {
    // Whole seconds, rounded down: 1500 ms gives "1 s".
    return std::to_string(limit.count() / 1000) + " s";
}

}  // namespace

std::optional<std::string> RemoveDiscovery(EventLoop& loop, BrokerLink& link, const Topics& topics,
                                           common::TerminationSignals& signals,
                                           std::chrono::milliseconds connect_limit,
                                           std::chrono::milliseconds acknowledge_limit,
                                           const relayops::BoardProfile& profile) {
    const std::vector<std::string> configs = topics.DiscoveryConfigs(profile);
    std::optional<std::string> failure;
    bool published = false;
    // One timer bounds both phases; `published` tells them apart, so only a connect timeout sets
    // `failure` here.
    const EventLoop::SourceId timer = loop.AddTimer([&] {
        if (!published) {
            failure = "no connection to the broker within " + Seconds(connect_limit);
        }
        loop.Exit();
    });
    loop.ArmAt(timer, EventLoop::Clock::now() + connect_limit);
    EventLoop::SourceId signal_source = 0;
    signal_source = loop.AddSignals(signals, [&](int signal) {
        failure = std::string("stopped on signal ") + std::to_string(signal) + " (" +
                  strsignal(signal) + ")";
        loop.Remove(signal_source);
        loop.Exit();
    });
    link.Start({
        {},
        [&] {
            for (const std::string& topic : configs) {
                // In MQTT an empty retained payload deletes the topic's retained message.
                link.Publish(topic, "", true);
            }
            published = true;
            // Now the wait is for the acknowledgements, and then the close.
            loop.ArmAt(timer, EventLoop::Clock::now() + acknowledge_limit);
            // Must follow the publishing, as the link drops messages once it is closing.
            link.Close();
        },
        [&](const std::string& reason) {
            failure = reason;
            loop.Exit();
        },
        [&] { loop.Exit(); },
    });
    loop.Run();
    loop.Remove(timer);
    loop.Remove(signal_source);
    if (failure) {
        return failure;
    }
    // An expired acknowledgement wait left no `failure`; the outstanding count reveals it.
    if (!published || link.Unacknowledged() != 0) {
        return "the broker did not acknowledge the removal of every discovery config in time";
    }
    // A refusal also lowers the unacknowledged count, so zero there does not prove removal.
    if (link.Refused() != 0) {
        return "the broker refused " + std::to_string(link.Refused()) + " of the " +
               std::to_string(configs.size()) +
               " empty discovery configs: check the ACL for the discovery prefix";
    }
    return std::nullopt;
}

}  // namespace tarnwickd
