/*
 * Keeps small files in one folder and replaces each of them whole. Write puts the text in a
 * temporary file, syncs it, renames it over the target and syncs the folder; Remove unlinks and
 * then syncs the folder too. Read gives back a file's text under a size limit and tells an absent
 * file from one that cannot be read. Between calls nothing is held but the folder's path, and
 * failures come back as text rather than exceptions.
 */
#include "tarnwickd/state_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/descriptor.h"
#include "common/regular_file.h"

namespace tarnwickd {

std::string PortFileName(std::string_view what, std::int32_t port) {
    // A 32-bit port takes at most 8 hex digits and the terminator, so 16 bytes are enough. 888
    // gives "378"; the cast makes -1 come out as "FFFFFFFF".
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%X", static_cast<unsigned>(port));
    return std::string(what) + "-" + suffix;
}

namespace {

using common::Descriptor;

std::string Failed(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

bool WriteAll(int fd, std::string_view text) {
    // write may take just part of the text, so what it took is dropped from the front and the rest
    // is tried again. An empty text succeeds without a write.
    while (!text.empty()) {
        const ssize_t wrote = write(fd, text.data(), text.size());
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// A rename or an unlink is in the folder's own data: only a sync of the
// folder puts it on the disk.
std::optional<std::string> SyncFolder(const std::string& path) {
    const Descriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || fsync(folder.get()) != 0) {
        return Failed("cannot sync the folder " + path, errno);
    }
    return std::nullopt;
}

}  // namespace

std::optional<StateFolder> StateFolder::Locate(const std::optional<std::string>& option,
                                               const std::optional<std::string>& variable) {
    // A given option wins even when it is empty; the variable is then not looked at.
    if (option) {
        return StateFolder(*option);
    }
    if (!variable) {
        return std::nullopt;
    }
    // Without a ':' find returns npos and substr takes the whole value. "/a:/b" gives "/a", while
    // ":/b" gives an empty name and so no folder.
    const std::string first = variable->substr(0, variable->find(':'));
    if (first.empty()) {
        return std::nullopt;
    }
    return StateFolder(first);
}

std::string StateFolder::PathOf(std::string_view name) const {
    return path_ + "/" + std::string(name);
}

std::optional<std::string> StateFolder::Write(std::string_view name, std::string_view text) const {
    const std::string path = PathOf(name);
    // One temporary name per file: what a cut left behind is replaced, not
    // piled up. Unlinked first, so that whatever it is (a link too) is
    // never written through; one that stays makes the create fail.
    const std::string temporary = PathOf("." + std::string(name) + ".new");
    unlink(temporary.c_str());
    Descriptor file(
        open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) {
        return Failed("cannot create " + temporary, errno);
    }
    const auto abandon = [&](const std::string& what) {
        // The message is built before the unlink, which may set errno itself.
        const std::string error = Failed(what, errno);
        unlink(temporary.c_str());
        return error;
    };
    if (!WriteAll(file.get(), text)) {
        return abandon("cannot write " + temporary);
    }
    // The text must be on the disk before the rename: otherwise a power cut could leave the new
    // name on a file whose text never got there.
    if (fsync(file.get()) != 0) {
        return abandon("cannot sync " + temporary);
    }
    // Closing can still report a failed write, so it is checked while the old file is in place.
    if (file.Close() != 0) {
        return abandon("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        return abandon("cannot rename " + temporary + " to " + path);
    }
    // An error from here comes after the rename: the folder already shows the new text, but it may
    // not outlast a power cut.
    return SyncFolder(path_);
}

StateRead StateFolder::Read(std::string_view name, std::size_t max_bytes) const {
    const std::string path = PathOf(name);
    common::FileRead read = common::ReadRegularFile(path, max_bytes);
    if (read.text) {
        return {std::move(read.text), {}};
    }
    // A missing file gives neither text nor error, which is how a caller tells it from a failed
    // read.
    if (read.error == ENOENT) {
        return {};
    }
    return {std::nullopt, "cannot read " + path + ": " + common::WhyUnread(read)};
}

std::optional<std::string> StateFolder::Remove(std::string_view name) const {
    const std::string path = PathOf(name);
    if (unlink(path.c_str()) != 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        return Failed("cannot remove " + path, errno);
    }
    return SyncFolder(path_);
}

}  // namespace tarnwickd
