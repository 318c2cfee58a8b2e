#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "lptio/board_file_format.h"
#include "lptio/driver_binding.h"
#include "lptio/system_calls.h"
#include "temp_root.h"

namespace lptiotest {

// The simulated board kept in LPTIO_SIM_FILE, bound through the real
// system calls unless a test brings its own.
class BoardFileFixture : public ::testing::Test {
public:
    lptio::Binding Bind(const lptio::BindOptions& options = {});
    lptio::Binding BindWith(std::shared_ptr<lptio::SystemCalls> system,
                            const lptio::BindOptions& options = {});
    // What the file holds now; fails the test when it is not a board file.
    lptio::BoardFileContent FileContent();

    TempRoot root;
    std::string path = root.File("board");
    std::ostringstream diagnostics;
};

}  // namespace lptiotest
