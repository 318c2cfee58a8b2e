/*
 * Sits in front of another port access, passes each call on and appends a line to the trace for
 * each register read and write. Append formats the line and writes it in one call; a result other
 * than the full length goes to Stop, which reports the reason, cuts off a partial line and closes
 * the descriptor. From then on trace_fd_ is -1, which switches Append off while the inner port
 * access goes on being served.
 */
#include "lptio/trace_decorator.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace lptio {

std::string FormatTraceLine(std::int64_t microseconds, char kind, std::uint32_t register_address,
                            std::uint8_t value) {
    // The longest line fits: 20 characters for the time, 10 for an eight-digit address, 4 for the
    // value, the kind, three spaces and the newline make 39, so snprintf does not truncate and its
    // result is the string's length.
    char line[64];
    const int length = std::snprintf(
        line, sizeof line, "%lld %c 0x%04X 0x%02X\n", static_cast<long long>(microseconds), kind,
        static_cast<unsigned>(register_address), static_cast<unsigned>(value));
    return std::string(line, static_cast<std::size_t>(length));
}

TraceDecorator::TraceDecorator(std::unique_ptr<board::PortAccess> inner,
                               std::shared_ptr<SystemCalls> system, int trace_fd, std::string path,
                               std::int64_t started_ns, std::ostream& diagnostics)
    : inner_(std::move(inner)),
      system_(std::move(system)),
      trace_fd_(trace_fd),
      path_(std::move(path)),
      started_ns_(started_ns),
      diagnostics_(diagnostics) {}

TraceDecorator::~TraceDecorator() {
    // Stop has already closed the descriptor when this is -1; a second close could hit a number
    // reused elsewhere.
    if (trace_fd_ >= 0) {
        system_->Close(trace_fd_);
    }
}

std::uint8_t TraceDecorator::ReadRegister(std::uint32_t register_address) {
    // The access comes first, since the line needs the value it returns.
    const std::uint8_t value = inner_->ReadRegister(register_address);
    Append('R', register_address, value);
    return value;
}

void TraceDecorator::WriteRegister(std::uint32_t register_address, std::uint8_t value) {
    inner_->WriteRegister(register_address, value);
    Append('W', register_address, value);
}

void TraceDecorator::Wait(std::uint32_t milliseconds) {
    inner_->Wait(milliseconds);
}

void TraceDecorator::Append(char kind, std::uint32_t register_address, std::uint8_t value) {
    if (trace_fd_ < 0) {
        return;
    }
    // Whole microseconds, the rest dropped: 50213999 ns after the start gives 50213.
    const std::int64_t microseconds = (system_->MonotonicNowNs() - started_ns_) / 1000;
    const std::string line = FormatTraceLine(microseconds, kind, register_address, value);
    const long written = system_->Write(trace_fd_, line.data(), line.size());
    // Compared as signed numbers, so a negative errno value cannot pass for a large count.
    if (written != static_cast<long>(line.size())) {
        Stop(written, line.size());
    }
}

void TraceDecorator::Stop(long written, std::size_t line_size) {
    diagnostics_ << "lptio: ";
    if (written == -EPIPE) {
        diagnostics_ << "the reader of the trace " << path_ << " (LPTIO_TRACE) went away ("
                     << std::strerror(EPIPE) << ")";
    } else if (written == -EAGAIN) {
        diagnostics_ << "the reader of the trace " << path_
                     << " (LPTIO_TRACE) fell behind by a full pipe (" << std::strerror(EAGAIN)
                     << ")";
    } else if (written == -EFBIG) {
        // Only where SIGXFSZ does not end the program: it is ignored, caught
        // or blocked.
        diagnostics_ << "the trace file " << path_
                     << " (LPTIO_TRACE) reached the file-size limit (ulimit -f, LimitFSIZE=): "
                     << std::strerror(EFBIG);
    } else if (written < 0) {
        diagnostics_ << "cannot append to the trace file " << path_
                     << " (LPTIO_TRACE): " << std::strerror(static_cast<int>(-written));
    } else {
        // Only part of the line went out (a full disk, the file-size limit):
        // take it back. With O_APPEND the offset is now the end of what this
        // write added.
        diagnostics_
            << "cannot append to the trace file " << path_ << " (LPTIO_TRACE): only " << written
            << " of " << line_size
            << " bytes of a line were written, probably because the disk is full or the file "
               "reached the file-size limit";
        // Suppose 8 bytes of a 20-byte line went out and the offset is now 1008: the file is cut
        // back to 1000.
        const off_t end = system_->Seek(trace_fd_, 0, SEEK_CUR);
        const int cut =
            end < 0 ? static_cast<int>(end) : system_->Truncate(trace_fd_, end - written);
        if (cut < 0) {
            diagnostics_ << ", and the partial line could not be cut off (" << std::strerror(-cut)
                         << ")";
        } else {
            diagnostics_ << "; the partial line was cut off";
        }
    }
    diagnostics_ << "; later port accesses are not traced.\n";
    system_->Close(trace_fd_);
    trace_fd_ = -1;
}

}  // namespace lptio
