#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "board/port_access.h"
#include "lptio/system_calls.h"

namespace lptio {

// Appends every port access that passes through it to a trace file, one
// line each, as
//   <microseconds since the driver started> <R|W> 0x<port:4 hex> 0x<value:2 hex>
// e.g. "50213 W 0x037A 0xDF". Each line goes out in one write(2) on an
// O_APPEND descriptor, so an immediate exit loses nothing and two processes
// tracing to one file never interleave within a line. Sleep is not traced.
class TraceDecorator : public board::PortAccess {
public:
    // Takes ownership of `trace_fd`; `started_ns` is the monotonic time the
    // driver started at. A failing write is reported once on `diagnostics`.
    TraceDecorator(std::unique_ptr<board::PortAccess> inner, std::shared_ptr<SystemCalls> system,
                   int trace_fd, std::int64_t started_ns, std::ostream& diagnostics);
    ~TraceDecorator() override;

    TraceDecorator(const TraceDecorator&) = delete;
    TraceDecorator& operator=(const TraceDecorator&) = delete;

    std::uint8_t DlPortReadPortUchar(std::uint32_t port) override;
    void DlPortWritePortUchar(std::uint32_t port, std::uint8_t value) override;
    void Sleep(std::uint32_t milliseconds) override;

private:
    void Append(char kind, std::uint32_t port, std::uint8_t value);

    std::unique_ptr<board::PortAccess> inner_;
    std::shared_ptr<SystemCalls> system_;
    int trace_fd_;
    std::int64_t started_ns_;
    std::ostream& diagnostics_;
    bool write_failed_ = false;
};

// Formats one trace line, newline included.
std::string FormatTraceLine(std::int64_t microseconds, char kind, std::uint32_t port,
                            std::uint8_t value);

}  // namespace lptio
