#include "lptio/trace_decorator.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace lptio {

std::string FormatTraceLine(std::int64_t microseconds, char kind, std::uint32_t port,
                            std::uint8_t value) {
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%lld %c 0x%04X 0x%02X\n",
                                     static_cast<long long>(microseconds), kind,
                                     static_cast<unsigned>(port), static_cast<unsigned>(value));
    return std::string(line, static_cast<std::size_t>(length));
}

TraceDecorator::TraceDecorator(std::unique_ptr<board::PortAccess> inner,
                               std::shared_ptr<SystemCalls> system, int trace_fd,
                               std::int64_t started_ns, std::ostream& diagnostics)
    : inner_(std::move(inner)),
      system_(std::move(system)),
      trace_fd_(trace_fd),
      started_ns_(started_ns),
      diagnostics_(diagnostics) {}

TraceDecorator::~TraceDecorator() {
    system_->Close(trace_fd_);
}

std::uint8_t TraceDecorator::DlPortReadPortUchar(std::uint32_t port) {
    const std::uint8_t value = inner_->DlPortReadPortUchar(port);
    Append('R', port, value);
    return value;
}

void TraceDecorator::DlPortWritePortUchar(std::uint32_t port, std::uint8_t value) {
    inner_->DlPortWritePortUchar(port, value);
    Append('W', port, value);
}

void TraceDecorator::Sleep(std::uint32_t milliseconds) {
    inner_->Sleep(milliseconds);
}

void TraceDecorator::Append(char kind, std::uint32_t port, std::uint8_t value) {
    const std::int64_t microseconds = (system_->MonotonicNowNs() - started_ns_) / 1000;
    const std::string line = FormatTraceLine(microseconds, kind, port, value);
    const long written = system_->Write(trace_fd_, line.data(), line.size());
    if (written == static_cast<long>(line.size()) || write_failed_) {
        return;
    }
    // A full disk must not stop the relays; say it once and carry on.
    write_failed_ = true;
    diagnostics_ << "lptio: cannot append to the trace file (LPTIO_TRACE): "
                 << (written < 0 ? std::strerror(static_cast<int>(-written)) : "short write")
                 << "; later port accesses are not traced.\n";
}

}  // namespace lptio
