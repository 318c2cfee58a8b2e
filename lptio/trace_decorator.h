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
// tracing to one file never interleave within a line. Wait is not traced.
//
// The trace never holds up or ends the program: the first write that fails
// (disk full, a FIFO whose reader went away or fell a pipe's worth behind)
// is reported once, the trace stops for good and the port accesses go on.
// A line that went out only in part is cut off again, so the file always
// ends on a whole line.
class TraceDecorator : public board::PortAccess {
public:
    // Takes ownership of `trace_fd`, opened on `path` (for the messages)
    // with O_APPEND and, so that a slow FIFO reader cannot block a write,
    // O_NONBLOCK. `started_ns` is the monotonic time the driver started at.
    // The failure is reported on `diagnostics`.
    TraceDecorator(std::unique_ptr<board::PortAccess> inner, std::shared_ptr<SystemCalls> system,
                   int trace_fd, std::string path, std::int64_t started_ns,
                   std::ostream& diagnostics);
    ~TraceDecorator() override;

    TraceDecorator(const TraceDecorator&) = delete;
    TraceDecorator& operator=(const TraceDecorator&) = delete;

    std::uint8_t ReadRegister(std::uint32_t register_address) override;
    void WriteRegister(std::uint32_t register_address, std::uint8_t value) override;
    void Wait(std::uint32_t milliseconds) override;

private:
    void Append(char kind, std::uint32_t register_address, std::uint8_t value);
    // Ends the trace after a write of `line` that returned `written`.
    void Stop(long written, std::size_t line_size);

    std::unique_ptr<board::PortAccess> inner_;
    std::shared_ptr<SystemCalls> system_;
    int trace_fd_;  // -1 once the trace has stopped
    std::string path_;
    std::int64_t started_ns_;
    std::ostream& diagnostics_;
};

// Formats one trace line, newline included.
std::string FormatTraceLine(std::int64_t microseconds, char kind, std::uint32_t register_address,
                            std::uint8_t value);

}  // namespace lptio
