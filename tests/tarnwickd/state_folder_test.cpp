/*
 * Checks how small named texts are kept in a folder on disk, and how that folder is chosen. The
 * StateFolderTest cases each work in a fresh temporary folder: they write, read and remove through
 * a StateFolder, then look at the folder directly to see what really lies there. Write and Remove
 * return nothing on success and the error text otherwise, while Read returns a text and an error
 * and takes the largest size it may read. The last two tests use no folder on disk: one hands
 * Locate its option and variable as values, the other feeds the option reader from functions.
 */
#include "tarnwickd/state_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tarnwickd/service_options.h"

namespace {

using tarnwickd::StateFolder;

// Reads the file without StateFolder, so a check does not lean on the code it tests. A file that
// cannot be opened gives an empty string, just as an empty file does.
std::string Contents(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class StateFolderTest : public testing::Test {
protected:
    void SetUp() override {
        // A writable array and not a pointer to the literal, because mkdtemp puts the real name in
        // place of the X's.
        char folder[] = "/tmp/tarnwickd-state-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void Put(const std::string& name, const std::string& text) const {
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file when Put returns. It writes into an existing file in place, unlike
        // StateFolder::Write.
        std::ofstream(folder_ / name) << text;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            names.push_back(entry.path().filename());
        }
        // A directory is listed in no particular order, so the names are sorted to be compared.
        // Dot files are listed too, which is how a leftover ".last.new" would be noticed.
        std::sort(names.begin(), names.end());
        return names;
    }

    StateFolder State() const { return StateFolder(folder_); }

    std::filesystem::path folder_;
};

TEST_F(StateFolderTest, WritesReadsBackAndRemoves) {
    const StateFolder state = State();
    EXPECT_FALSE(state.Read("last", 64).text) << "not written yet";
    EXPECT_EQ(state.Read("last", 64).error, "");
    ASSERT_EQ(state.Write("last", "0x05\n"), std::nullopt);
    EXPECT_EQ(state.Read("last", 64).text, "0x05\n");
    // The second write finds the file already there and must replace its text whole, not add to
    // it.
    ASSERT_EQ(state.Write("last", "0xA0\n"), std::nullopt);
    EXPECT_EQ(state.Read("last", 64).text, "0xA0\n");
    EXPECT_EQ(Names(), std::vector<std::string>{"last"}) << "no temporary file stays";
    ASSERT_EQ(state.Remove("last"), std::nullopt);
    EXPECT_FALSE(state.Read("last", 64).text);
    EXPECT_EQ(state.Remove("last"), std::nullopt) << "a file that is not there is no error";
}

// The new text goes to a file of its own that replaces the old one: a
// reader that opened the old one (a link to it here) never sees a mix.
TEST_F(StateFolderTest, ReplacesTheFileInsteadOfWritingIntoIt) {
    Put("last", "old text\n");
    // Both names now lead to the same file on disk. Writing into it would change the text under
    // both; putting a new file in the place of "last" leaves "old-inode" with the old text.
    std::filesystem::create_hard_link(folder_ / "last", folder_ / "old-inode");
    ASSERT_EQ(State().Write("last", "new\n"), std::nullopt);
    EXPECT_EQ(Contents(folder_ / "old-inode"), "old text\n");
    EXPECT_EQ(Contents(folder_ / "last"), "new\n");
}

// What a power cut in the middle of a write leaves: the old file and a
// temporary one, in whatever state; or a link someone put there, which
// must not be written through.
TEST_F(StateFolderTest, ALeftoverTemporaryFileIsNeitherReadNorWrittenThrough) {
    const std::filesystem::path outside = folder_ / "outside";
    Put("outside", "not ours\n");
    // Two things that may lie under the temporary name when a write begins: a half-written file,
    // and a link to a file that must stay as it is.
    const std::function<void()> leftovers[] = {
        [&] { Put(".last.new", "0x"); },
        [&] { std::filesystem::create_symlink(outside, folder_ / ".last.new"); },
    };
    for (const auto& leave : leftovers) {
        // Puts the old text back for each round, since the round before left "0x0A" in the file.
        Put("last", "0x05\n");
        leave();
        const StateFolder state = State();
        EXPECT_EQ(state.Read("last", 64).text, "0x05\n") << "the cut left the old text";
        ASSERT_EQ(state.Write("last", "0x0A\n"), std::nullopt);
        EXPECT_EQ(state.Read("last", 64).text, "0x0A\n");
        // The leftover name is gone after the write. The second round relies on this as well:
        // creating its link would fail if ".last.new" were still there.
        EXPECT_EQ(Names(), (std::vector<std::string>{"last", "outside"}));
        // Had the write followed the link, "0x0A" would now stand in this file.
        EXPECT_EQ(Contents(outside), "not ours\n");
    }
}

TEST_F(StateFolderTest, ErrorsNameThePathAndTheReason) {
    Put("plain", "a file, not a folder\n");
    // The folder's path is itself a plain file. The error names ".last.new" because creating that
    // file is the step that fails, before "last" is touched.
    const StateFolder in_a_file(folder_ / "plain");
    EXPECT_EQ(in_a_file.Write("last", "x"),
              "cannot create " + (folder_ / "plain/.last.new").string() + ": Not a directory");
    // Write does not create a missing folder; it reports it.
    const StateFolder missing(folder_ / "gone");
    EXPECT_EQ(missing.Write("last", "x"), "cannot create " + (folder_ / "gone/.last.new").string() +
                                              ": No such file or directory");

    // One byte over the limit of 64 given to Read. Such a file is an error and yields no text, not
    // its first 64 bytes.
    Put("big", std::string(65, 'x'));
    EXPECT_EQ(State().Read("big", 64).error,
              "cannot read " + (folder_ / "big").string() + ": larger than 64 bytes");
    EXPECT_FALSE(State().Read("big", 64).text);

    // With something inside, the folder cannot be removed by a plain delete, and Remove must not
    // go on to empty it.
    std::filesystem::create_directories(folder_ / "folder/inside");
    EXPECT_EQ(State().Read("folder", 64).error,
              "cannot read " + (folder_ / "folder").string() + ": not a regular file");
    const std::string not_removed = State().Remove("folder").value_or("");
    // Only the beginning is compared; the system's own reason after the colon is left open. Had
    // Remove succeeded, the empty string from value_or would fail here.
    EXPECT_TRUE(not_removed.starts_with("cannot remove " + (folder_ / "folder").string() + ": "))
        << not_removed;
    EXPECT_TRUE(std::filesystem::exists(folder_ / "folder/inside"));
}

struct LocateCase {
    const char* what;
    std::optional<std::string> option;
    std::optional<std::string> variable;
    std::optional<std::string> expected;
};

TEST(StateFolderLocate, TheOptionWinsOverTheFirstFolderOfTheVariable) {
    // An option is taken before the variable is looked at. From a variable with several folders
    // the part before the first colon counts, so "/var/lib/tarnwick:/var/lib/other" gives
    // "/var/lib/tarnwick". With neither, or with an empty variable, there is no folder at all.
    const LocateCase cases[] = {
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"the variable", std::nullopt, "/var/lib/tarnwick", "/var/lib/tarnwick"},
        {"several folders", std::nullopt, "/var/lib/tarnwick:/var/lib/other", "/var/lib/tarnwick"},
        {"an empty variable", std::nullopt, "", std::nullopt},
        {"the option", "/srv/state", "/var/lib/tarnwick", "/srv/state"},
    };
    for (const LocateCase& c : cases) {
        const std::optional<StateFolder> folder = StateFolder::Locate(c.option, c.variable);
        // Turns the folder found into an optional string, so that "no folder" and a wrong path are
        // told apart by one comparison.
        EXPECT_EQ(folder ? std::optional<std::string>(folder->Path()) : std::nullopt, c.expected)
            << c.what;
    }
}

// A machine whose only file is the config file.
tarnwickd::OptionsResult ReadWithConfig(const std::vector<std::string>& args,
                                        const std::string& config) {
    // The first function finds no value for whatever name it is asked, and the second knows the
    // default config path alone and answers ENOENT for others. The result thus depends on `args`
    // and `config`, not on the machine the test runs on.
    const tarnwickd::OptionSources sources{
        [](const char*) { return std::optional<std::string>(); },
        [config](const std::string& path, std::size_t) {
            return path == tarnwickd::kDefaultConfigPath
                       ? common::FileRead{config, 0, {}}
                       : common::FileRead{std::nullopt, ENOENT, {}};
        },
        "bench",
    };
    return tarnwickd::ReadOptions(args, sources);
}

TEST(StateDirectoryOption, IsAnAbsolutePathFromTheFileOrTheCommandLine) {
    EXPECT_EQ(ReadWithConfig({}, "").options.state_directory, std::nullopt);
    EXPECT_EQ(ReadWithConfig({}, "state-directory = /srv/a\n").options.state_directory, "/srv/a");
    // Both places set the folder here, and the command line wins over the file.
    EXPECT_EQ(ReadWithConfig({"--state-directory", "/srv/b"}, "state-directory = /srv/a\n")
                  .options.state_directory,
              "/srv/b");
    // A relative path would depend on the folder the service is started in, so it is an error.
    // This also tries the form with "=", where the lines above give the value as an argument of
    // its own.
    const tarnwickd::OptionsResult relative = ReadWithConfig({"--state-directory=state"}, "");
    EXPECT_EQ(relative.outcome, tarnwickd::OptionsResult::Outcome::kError);
    EXPECT_EQ(relative.error, "option '--state-directory': 'state' is not an absolute path");
}

}  // namespace
