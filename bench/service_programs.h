#pragma once

#include <string>

namespace bench {

// One build's service and the ctl that goes with it: this tree's, or the
// baseline's, built from an earlier commit to be measured beside it.
struct ServicePrograms {
    std::string service;
    std::string ctl;
};

// A figure set for each of the two builds, measured in the same run.
template <typename Figures>
struct SideBySide {
    Figures tarnwick;
    Figures baseline;
};

}  // namespace bench
