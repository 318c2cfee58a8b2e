/*
 * Holds the list of signals the service stops on, tells a requested stop from the others and names
 * a signal in text. DropStopSignals walks the list StopSignals builds, so a signal added there is
 * also ignored at the end.
 */
#include "tarnwickd/stop_signals.h"

#include <signal.h>
#include <string.h>

namespace tarnwickd {

std::vector<int> StopSignals() {
    // SIGIO is SIGPOLL on Linux.
    std::vector<int> signals = {SIGTERM, SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,  SIGXCPU,
                                SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT};
    // Those below SIGRTMIN are the C library's own.
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
        signals.push_back(signal);
    }
    return signals;
}

bool IsStopRequest(int signal) {
    return signal == SIGTERM || signal == SIGINT;
}

void DropStopSignals() {
    for (const int signal : StopSignals()) {
        ::signal(signal, SIG_IGN);
    }
}

std::string SignalName(int signal) {
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
        return signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
    }
    // sigabbrev_np gives "TERM" for SIGTERM, without the prefix, and null for a number it does not
    // know.
    if (const char* name = sigabbrev_np(signal)) {
        return std::string("SIG") + name;
    }
    return "signal " + std::to_string(signal);
}

}  // namespace tarnwickd
