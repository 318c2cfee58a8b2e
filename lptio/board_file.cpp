#include "lptio/board_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "lptio/board_file_format.h"
#include "lptio/safe_open.h"

namespace lptio {

namespace {

// A board file is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxFileSize = 64 * 1024;

std::string Subject(const std::string& path) {
    return "the simulated board file " + path + " (LPTIO_SIM_FILE)";
}

std::string OpenFailure(const std::string& path, int error) {
    return "Cannot open " + Subject(path) + ": " + std::strerror(error) +
           ". Point LPTIO_SIM_FILE at a file in a folder you may write to, or unset it to keep "
           "the simulated board in memory.";
}

std::string Refused(const std::string& path, const std::string& refusal) {
    return "Cannot use " + Subject(path) + ": " + refusal +
           ". Point LPTIO_SIM_FILE at a board file of your own or at a new file name, or unset it "
           "to keep the simulated board in memory.";
}

std::string LockFailure(const std::string& path, int error) {
    return "Cannot lock " + Subject(path) + ": " + std::strerror(error) +
           ". Keep the file on a local file system that supports flock, or unset LPTIO_SIM_FILE.";
}

std::string ReadFailure(const std::string& path, const std::string& problem) {
    return "Cannot read " + Subject(path) + ": " + problem +
           ". Point LPTIO_SIM_FILE at a board file, or at a new file name for a new board.";
}

std::string WriteFailure(const std::string& path, int error) {
    return "Cannot write " + Subject(path) + ": " + std::strerror(error) +
           ". Free some space or point LPTIO_SIM_FILE at a file you may write to.";
}

std::string Malformed(const std::string& path, const std::string& problem) {
    return "The simulated board file " + path +
           " (LPTIO_SIM_FILE) is not a board file: " + problem +
           ". Correct it, delete it to start a board at power-on (all relays off), or point "
           "LPTIO_SIM_FILE at another file.";
}

std::string BusyFailure(const std::string& path, int holder_pid, std::chrono::milliseconds waited) {
    std::string text = "Cannot use " + Subject(path) + ": " + std::strerror(EBUSY);
    if (waited > std::chrono::milliseconds::zero()) {
        text += ", still after waiting " + std::to_string(waited.count()) + " ms";
    }
    text += holder_pid > 0 ? " (held by process " + std::to_string(holder_pid) + ")"
                           : std::string(" (held by another process)");
    return text +
           ". Another program runs on this board, as the Tarnwick window does for its whole run "
           "and tarnwick-ctl for one command: end it and try again.";
}

// The whole file, or the error text.
struct FileText {
    std::string text;
    std::string error;
};

FileText ReadAll(SystemCalls& system, int fd) {
    FileText file;
    char chunk[4096];
    while (true) {
        const long got =
            system.ReadAt(fd, chunk, sizeof chunk, static_cast<off_t>(file.text.size()));
        if (got < 0) {
            file.error = std::strerror(static_cast<int>(-got));
            return file;
        }
        if (got == 0) {
            return file;
        }
        file.text.append(chunk, static_cast<std::size_t>(got));
        if (file.text.size() > kMaxFileSize) {
            file.error = "it is larger than " + std::to_string(kMaxFileSize) +
                         " bytes, far more than a board file";
            return file;
        }
    }
}

// Whether opening for writing failed only because the file, or its file
// system, takes no writes from us.
bool TakesNoWrites(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;  // from 0, and a zero l_len: to any end
    return lock;
}

// The process that holds the board now, as the kernel knows it by the
// holder's record lock; 0 when it knows none. The pid in the file is not
// asked: it stays behind when its process dies, and names whoever gets that
// pid next.
int CurrentHolder(SystemCalls& system, int fd) {
    // Asked for this descriptor's own open file description, so that it
    // sees the record locks of every process, this one's too, which F_GETLK
    // would leave out.
    struct flock probe = WholeFile(F_WRLCK);
    if (system.RecordLock(fd, F_OFD_GETLK, probe) < 0 || probe.l_type == F_UNLCK) {
        return 0;
    }
    return probe.l_pid > 0 ? probe.l_pid : 0;
}

}  // namespace

BoardFile::Opened BoardFile::Open(const std::string& path, std::shared_ptr<SystemCalls> system,
                                  std::chrono::milliseconds claim_wait, bool read_only,
                                  std::ostream& diagnostics) {
    Opened opened;
    SafeOpened safe = SafeOpen(*system, path, O_RDWR, 0644, AllowedFiles::kRegular);
    int read_only_error = 0;
    if (read_only && safe.fd < 0 && TakesNoWrites(safe.error)) {
        read_only_error = safe.error;
        safe = SafeOpen(*system, path, O_RDONLY, 0644, AllowedFiles::kRegular);
    }
    if (!safe.refusal.empty()) {
        opened.error = Refused(path, safe.refusal);
        return opened;
    }
    if (safe.fd < 0) {
        opened.error = OpenFailure(path, safe.error);
        return opened;
    }
    const int fd = safe.fd;
    const bool writable = read_only_error == 0;
    const auto fail = [&](std::string error) {
        system->Close(fd);
        opened.error = std::move(error);
        return std::move(opened);
    };
    const int locked =
        system->LockWithin(fd, writable ? LockKind::kExclusive : LockKind::kShared, claim_wait);
    if (locked == -EWOULDBLOCK || locked == -ETIMEDOUT) {
        return fail(BusyFailure(path, CurrentHolder(*system, fd), claim_wait));
    }
    if (locked < 0) {
        return fail(LockFailure(path, -locked));
    }
    // Without it the next one's busy message only says "another process".
    // It is this process's, not this descriptor's: closing any other
    // descriptor of the file here drops it too, which leaves the holder
    // unnamed, never misnamed.
    struct flock holder = WholeFile(writable ? F_WRLCK : F_RDLCK);
    system->RecordLock(fd, F_SETLK, holder);
    const FileText file = ReadAll(*system, fd);
    if (!file.error.empty()) {
        return fail(ReadFailure(path, file.error));
    }
    // An empty file holds no board yet (just created, or by `touch`).
    if (!file.text.empty()) {
        const ParsedBoardFile parsed = ParseBoardFile(file.text);
        if (!parsed.error.empty()) {
            return fail(Malformed(path, parsed.error));
        }
        opened.ports = parsed.content.ports;
    }
    std::unique_ptr<BoardFile> board(new BoardFile(path, system, fd, read_only_error, diagnostics));
    board->ports_ = opened.ports;
    if (!writable) {
        opened.file = std::move(board);
        return opened;
    }
    if (const int stored = board->Store(opened.ports, static_cast<int>(::getpid())); stored < 0) {
        board.reset();
        opened.error = WriteFailure(path, -stored);
        return opened;
    }
    // A hand-edited file may have been longer than the fixed-length text.
    const auto length = static_cast<off_t>(FormatBoardFile({}).size());
    if (file.text.size() > static_cast<std::size_t>(length)) {
        if (const int cut = system->Truncate(fd, length); cut < 0) {
            board.reset();
            opened.error = WriteFailure(path, -cut);
            return opened;
        }
    }
    opened.file = std::move(board);
    return opened;
}

BoardFile::BoardFile(std::string path, std::shared_ptr<SystemCalls> system, int fd,
                     int read_only_error, std::ostream& diagnostics)
    : path_(std::move(path)),
      system_(std::move(system)),
      fd_(fd),
      read_only_error_(read_only_error),
      diagnostics_(diagnostics) {}

BoardFile::~BoardFile() {
    if (read_only_error_ == 0) {
        Store(ports_, 0);
    }
    // Closing the only descriptor of this open file releases the lock.
    system_->Close(fd_);
}

bool BoardFile::Keep(const SimulatedPorts& ports) {
    if (read_only_error_ != 0) {
        if (!write_failed_) {
            write_failed_ = true;
            diagnostics_ << "lptio: " << Subject(path_)
                         << " is open only for reading, as it cannot be opened for writing ("
                         << std::strerror(read_only_error_)
                         << "): register writes are refused and the board stays as the file "
                            "holds it.\n";
        }
        return false;
    }
    ports_ = ports;
    const int stored = Store(ports, static_cast<int>(::getpid()));
    if (stored == 0) {
        write_failed_ = false;
        return true;
    }
    if (write_failed_) {
        return true;
    }
    // The board goes on in memory; the next write tries the file again.
    write_failed_ = true;
    diagnostics_ << "lptio: cannot write " << Subject(path_) << ": " << std::strerror(-stored)
                 << "; the board goes on in memory and the file keeps an older state until a "
                    "later write succeeds.\n";
    return true;
}

int BoardFile::Store(const SimulatedPorts& ports, int holder_pid) {
    const std::string text = FormatBoardFile({ports, holder_pid});
    const long written = system_->WriteAt(fd_, text.data(), text.size(), 0);
    if (written < 0) {
        return static_cast<int>(written);
    }
    return written == static_cast<long>(text.size()) ? 0 : -EIO;
}

}  // namespace lptio
