/*
 * Binds the simulated board to the file at `path` and reads that file back, so tests can compare
 * the board with what was written.
 */
#include "board_file_fixture.h"

#include <utility>

#include "lptio/posix_system_calls.h"

namespace lptiotest {

lptio::Binding BoardFileFixture::Bind(const lptio::BindOptions& options) {
    return BindWith(std::make_shared<lptio::PosixSystemCalls>(), options);
}

lptio::Binding BoardFileFixture::BindWith(std::shared_ptr<lptio::SystemCalls> system,
                                          const lptio::BindOptions& options) {
    lptio::DriverSettings settings;
    settings.choice = lptio::DriverChoice::kSimulated;
    // Taken at each bind, so a test may change `path` before it binds.
    settings.sim_file_path = path;
    return lptio::Bind(settings, std::move(system), root.paths(), diagnostics, options);
}

lptio::BoardFileContent BoardFileFixture::FileContent() {
    const lptio::ParsedBoardFile parsed = lptio::ParseBoardFile(ReadFile(path));
    // Does not stop the test, so the caller still gets the content.
    EXPECT_EQ(parsed.error, "") << ReadFile(path);
    return parsed.content;
}

}  // namespace lptiotest
