/*
 * Times the submission of commands through two entries: one that logs to /dev/null, and one that
 * also has a journal socket, a history, a history file and metrics attached. MeasureRecording
 * makes a temporary folder, runs both entries in turns and returns the median time per command of
 * each. Every command is submitted as a viewer and must come back forbidden, or the run throws.
 * The journal socket has to be bound before the entries are built and to outlive them, and the
 * folder is removed after all three are gone.
 */
#include "bench/record_bench.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "bench/statistics.h"
#include "board/port_access.h"
#include "tarnwickd/command_entry.h"
#include "tarnwickd/history.h"
#include "tarnwickd/history_file.h"
#include "tarnwickd/service_metrics.h"

namespace bench {
namespace {

constexpr int kCommands = 2000;
constexpr int kRepetitions = 15;

// Lets an executor be built without a board: reads give 0, and writes and waits do nothing.
class NullPort : public board::PortAccess {
public:
    std::uint8_t ReadRegister(std::uint32_t) override { return 0; }
    void WriteRegister(std::uint32_t, std::uint8_t) override {}
    void Wait(std::uint32_t) override {}
};

// A datagram socket standing in for the journal's, drained on a thread of
// its own as journald would.
class JournalStandIn {
public:
    explicit JournalStandIn(std::string path)
        : path_(std::move(path)), fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The copy stops one byte short of the array, whose last byte keeps its zero from
        // address{}, so the path is terminated.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        if (fd_ < 0 ||
            ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("the recording bench's journal socket: " +
                                     std::string(std::strerror(errno)));
        }
        // Started once the socket is bound. The data is thrown away, but it must be read: a full
        // queue would make the sender block or fail, and that would show in the timing.
        drain_ = std::thread([this] {
            char buffer[8192];
            while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
            }
        });
    }
    // The order matters: the shutdown makes the blocked recv return without data, which ends the
    // thread's loop, and the descriptor is closed only after the join, so the thread cannot read
    // from a closed or reused number.
    ~JournalStandIn() {
        ::shutdown(fd_, SHUT_RDWR);
        drain_.join();
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_;
    std::thread drain_;
};

// One command entry with all that it reports to. Members are built in the order of their
// declaration, so the stream must stay before the log that writes to it, and the log and the loop
// before the entry that is given both.
class TimedEntry {
public:
    // `folder` empty: the plain line only, no listeners.
    TimedEntry(const std::string& journal, const std::string& folder)
        : log_(null_, !folder.empty(), tarnwickd::LogLimiter::kInterval,
               folder.empty() ? nullptr : std::make_unique<tarnwickd::JournalSocket>(journal)),
          entry_(loop_, log_) {
        entry_.Attach(executor_);
        if (!folder.empty()) {
            file_ = std::make_unique<tarnwickd::HistoryFile>(loop_, tarnwickd::StateFolder(folder),
                                                             0x378, log_);
            // The history takes over what the file holds before either listens for new records.
            history_.Restore(file_->Load());
            entry_.AddRecordListener(history_);
            entry_.AddRecordListener(*file_);
            entry_.AddRecordListener(metrics_);
        }
    }

    // Returns the mean nanoseconds per command, with the check of the refusal included.
    double Run(int commands) {
        tarnwickd::Origin viewer{"http", "token ci from 127.0.0.1"};
        viewer.role = tarnwickd::Role::kViewer;
        viewer.identity.user = "ci";
        viewer.identity.login = "token";
        viewer.identity.address = "127.0.0.1";
        const auto started = std::chrono::steady_clock::now();
        // The relays go round from 1 to 8 while the pulse grows by 1 ms: i = 0 is relay 1 for 100
        // ms, i = 9 is relay 2 for 109 ms.
        for (int i = 0; i < commands; ++i) {
            // Each a line of its own, as the limiter would hold back repeats.
            const auto submitted =
                entry_.Submit(relayops::PulseRelay{i % 8 + 1, std::chrono::milliseconds(100 + i)},
                              viewer, nullptr);
            if (!std::get<tarnwickd::Submission>(submitted).forbidden) {
                throw std::runtime_error("the recording bench's command was not refused");
            }
        }
        const auto took = std::chrono::steady_clock::now() - started;
        // Flushed after the time is taken, so this call is not part of the figure. The plain entry
        // has no file.
        if (file_) {
            file_->Flush();
        }
        // 2000 commands in 5 ms give 2500 ns each.
        return static_cast<double>(std::chrono::nanoseconds(took).count()) / commands;
    }

private:
    std::ofstream null_{"/dev/null"};
    tarnwickd::ServiceLog log_;
    tarnwickd::EventLoop loop_;
    NullPort port_;
    relayops::CommandExecutor executor_{port_, 0x378, relayops::CommandExecutor::Strobe::kByCaller};
    tarnwickd::CommandEntry entry_;
    tarnwickd::History history_;
    std::unique_ptr<tarnwickd::HistoryFile> file_;
    tarnwickd::ServiceMetrics metrics_;
};

}  // namespace

RecordFigures MeasureRecording() {
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the six
    // X.
    char folder[] = "/tmp/tarnwick-record-bench-XXXXXX";
    if (!::mkdtemp(folder)) {
        throw std::runtime_error("the recording bench's state folder");
    }
    std::vector<double> plain_ns;
    std::vector<double> record_ns;
    {
        // Declared first in this block and so destroyed last, after both entries. The block ends
        // before the folder, which holds the socket, is removed.
        const JournalStandIn journal(std::string(folder) + "/journal.socket");
        TimedEntry plain(journal.Path(), "");
        TimedEntry recorded(journal.Path(), folder);
        // In turns, so that whatever else the machine does falls on both alike.
        for (int repetition = 0; repetition < kRepetitions; ++repetition) {
            plain_ns.push_back(plain.Run(kCommands));
            record_ns.push_back(recorded.Run(kCommands));
        }
    }
    std::filesystem::remove_all(folder);
    return {kCommands, Median(plain_ns), Median(record_ns)};
}

}  // namespace bench
