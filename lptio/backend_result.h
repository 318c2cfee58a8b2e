#pragma once

#include <memory>
#include <string>

#include "lptio/port_backend.h"

namespace lptio {

// A bound backend, or the reason there is none.
struct BackendResult {
    std::shared_ptr<PortBackend> backend;  // null when binding failed
    std::string error;                     // the operator message when it did
};

}  // namespace lptio
