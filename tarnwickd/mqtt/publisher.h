#pragma once

#include <string>

namespace tarnwickd {

// Where the bridge sends what it has to say: the broker in a real run.
class Publisher {
public:
    virtual ~Publisher() = default;

    // Queues one message at QoS 1. Returns at once; a message that cannot be
    // sent now (no connection) is dropped, since everything the bridge
    // publishes is published again on the next connect.
    virtual void Publish(const std::string& topic, const std::string& payload, bool retained) = 0;
};

}  // namespace tarnwickd
