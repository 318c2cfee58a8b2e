#include "lptio/safe_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace lptio {

namespace {

std::string KindName(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return "a folder";
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFSOCK:
            return "a socket";
    }
    return "a special file";
}

constexpr const char* kLinkRefusal =
    "it is a symbolic link, and a link is never followed there: another user could have pointed "
    "it at a file of yours";

std::string FolderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// Why `file`, found at `path` in `folder`, may not be used; empty when it may.
std::string Refusal(const std::string& path, const struct stat& file, const struct stat& folder,
                    AllowedFiles allowed) {
    if (S_ISLNK(file.st_mode)) {
        return kLinkRefusal;
    }
    const bool fifo_allowed = allowed == AllowedFiles::kRegularOrFifo;
    if (!S_ISREG(file.st_mode) && !(fifo_allowed && S_ISFIFO(file.st_mode))) {
        return "it is " + KindName(file.st_mode) + ", not a regular file" +
               (fifo_allowed ? " or a FIFO" : "");
    }
    const bool shared_folder = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    if (shared_folder && file.st_uid != ::geteuid() && file.st_uid != folder.st_uid) {
        return "it belongs to user id " + std::to_string(file.st_uid) +
               ", neither to you nor to the owner of " + FolderOf(path) +
               ", a sticky folder that everyone may write to: another user could have put it "
               "there for you to write to";
    }
    return {};
}

SafeOpened Failed(int error) {
    return {-1, error, {}};
}

SafeOpened Refused(std::string refusal) {
    return {-1, 0, std::move(refusal)};
}

}  // namespace

SafeOpened SafeOpen(SystemCalls& system, const std::string& path, int flags, mode_t mode,
                    AllowedFiles allowed) {
    const int plain = flags | O_NOFOLLOW | O_CLOEXEC;
    // A file this open creates is new and ours: there is nothing to check.
    const int created = system.Open(path, plain | O_CREAT | O_EXCL, mode);
    if (created >= 0) {
        return {created, 0, {}};
    }
    if (created != -EEXIST) {
        return Failed(-created);
    }
    struct stat folder {};
    if (const int got = system.Status(FolderOf(path), true, folder); got < 0) {
        return Failed(-got);
    }
    // Looked at before it is opened, so that a refused file (a device,
    // someone's FIFO) is never opened at all...
    struct stat found {};
    if (const int got = system.Status(path, false, found); got < 0) {
        return Failed(-got);
    }
    if (std::string refusal = Refusal(path, found, folder, allowed); !refusal.empty()) {
        return Refused(std::move(refusal));
    }
    const int fd = system.Open(path, plain, 0);
    // O_NOFOLLOW's answer when the name became a link meanwhile.
    if (fd == -ELOOP) {
        return Refused(kLinkRefusal);
    }
    if (fd < 0) {
        return Failed(-fd);
    }
    // ...and looked at again once open, in case the name was swapped meanwhile.
    struct stat opened {};
    if (const int got = system.StatusOf(fd, opened); got < 0) {
        system.Close(fd);
        return Failed(-got);
    }
    if (std::string refusal = Refusal(path, opened, folder, allowed); !refusal.empty()) {
        system.Close(fd);
        return Refused(std::move(refusal));
    }
    return {fd, 0, {}};
}

}  // namespace lptio
