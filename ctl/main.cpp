#include <csignal>
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "ctl/ctl_program.h"
#include "relayops/board_profile_file.h"

int main(int argc, char** argv) {
    // A reader that went away is an output error the program reports, not a
    // silent death after the latch.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string_view> words(argv + 1, argv + argc);
    try {
        return ctl::RunCtl(words, relayops::LoadBoardProfileFromEnvironment(), std::cout,
                           std::cerr);
    } catch (const std::exception& error) {
        std::cerr << "tarnwick-ctl: " << error.what() << '\n';
        return ctl::kExitPortUnusable;
    }
}
