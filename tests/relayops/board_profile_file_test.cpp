/*
 * Checks loading a board profile from disk: a good file, a missing one under both settings for
 * that case, and files that are refused with a message naming the path. Each test writes into its
 * own temporary folder, which the fixture creates and deletes. Failures come back as the result's
 * error text, which is empty on success.
 */
#include "relayops/board_profile_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using relayops::BoardProfile;
using relayops::BoardProfileResult;
using relayops::LoadBoardProfile;
using relayops::MissingProfile;

class BoardProfileFileTest : public ::testing::Test {
protected:
    BoardProfileFileTest() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/tarnwick-profile-test-XXXXXX";
        // mkdtemp replaces the six X's in place, so it needs a writable buffer, and the changed
        // string is the folder's name.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp " + pattern);
        }
        folder_ = pattern;
    }
    ~BoardProfileFileTest() override {
        // Passing an error code keeps a failed deletion from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::string Write(const std::string& name, const std::string& text) const {
        const std::filesystem::path path = folder_ / name;
        // The temporary stream closes at the end of this statement, so the text has been written
        // out before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    std::filesystem::path folder_;
};

TEST_F(BoardProfileFileTest, ReadsTheProfileInAFile) {
    const std::string path = Write("board.conf", "relay.2 = Lamp\npulse.2 = 3s\n");
    const BoardProfileResult result = LoadBoardProfile(path, MissingProfile::kError);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.profile.names[1], "Lamp");
    EXPECT_EQ(result.profile.pulse_durations[1], std::chrono::seconds(3));
}

TEST_F(BoardProfileFileTest, AMissingFileIsEmptyOnlyWhereNoOneNamedIt) {
    const std::string path = (folder_ / "board.conf").string();

    const BoardProfileResult by_default = LoadBoardProfile(path, MissingProfile::kEmpty);
    EXPECT_EQ(by_default.error, "");
    EXPECT_EQ(by_default.profile, BoardProfile{});

    EXPECT_EQ(LoadBoardProfile(path, MissingProfile::kError).error,
              "cannot read the board profile " + path + ": No such file or directory");
}

TEST_F(BoardProfileFileTest, RefusesWhatIsNoProfileNamingTheFile) {
    const std::string bad_line = Write("bad.conf", "relay.1 = Lamp\nrelay.9 = Fan\n");
    EXPECT_EQ(LoadBoardProfile(bad_line, MissingProfile::kEmpty).error,
              bad_line + " line 2: 'relay.9': relays are numbered 1 to 8");

    // Refused unread, even where a missing file would be fine.
    const std::string fifo = (folder_ / "fifo").string();
    // A blocking open of a FIFO for reading waits for a writer, and none exists here, so such an
    // open would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(LoadBoardProfile(fifo, MissingProfile::kEmpty).error,
              "cannot read the board profile " + fifo + ": not a regular file");

    // One byte over the limit. A line that starts with # is a comment, so the size is the one
    // reason left to refuse it.
    const std::string huge =
        Write("huge.conf", std::string(relayops::kBoardProfileMaxBytes + 1, '#'));
    EXPECT_EQ(LoadBoardProfile(huge, MissingProfile::kEmpty).error,
              "cannot read the board profile " + huge + ": larger than 64 KiB");
}

}  // namespace
