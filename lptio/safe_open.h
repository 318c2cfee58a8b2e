#pragma once

#include <sys/types.h>

#include <string>

#include "lptio/system_calls.h"

namespace lptio {

// The kinds of file a setting may name.
enum class AllowedFiles { kRegular, kRegularOrFifo };

struct SafeOpened {
    int fd = -1;          // the open descriptor, or -1
    int error = 0;        // when open(2) itself failed: its errno
    std::string refusal;  // when the file was refused: why, e.g. "it is a symbolic link, ..."
};

// Opens `path`, which a setting names and which may lie in a folder others
// write to, as root too may run the tool: it creates the file with `mode`
// when it is missing, and opens an existing one with `flags` (the access
// mode, O_APPEND, O_NONBLOCK) only when it is not a symbolic link, is one
// of `allowed`, and, in a sticky folder that everyone may write to (/tmp),
// belongs to the caller or to the folder's owner: another user could have
// put anything else there for us to write to (the kernel's protected_regular
// and protected_fifos rules, whatever the sysctls say). A refused file is
// not opened, and nothing of its content is read.
SafeOpened SafeOpen(SystemCalls& system, const std::string& path, int flags, mode_t mode,
                    AllowedFiles allowed);

}  // namespace lptio
