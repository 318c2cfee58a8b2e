/*
 * Checks how options are read from files on a real disk, and that the option table and the man
 * page list the same options. The fixture makes a fresh folder for each test, and Read runs the
 * service's own option reader over files written there, with only the environment replaced. The
 * man page test goes another way: ManPage loads the page, OptionTags cuts the entry tags out of
 * it, OptionsNamed turns them into a set, and that set is compared with one built from the table.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tarnwickd/options/option_table.h"
#include "tarnwickd/service_options.h"

namespace {

using tarnwickd::OptionsResult;

// The options read from real files in a folder of the test's own, through
// the sources a real run uses.
class OptionFiles : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-options-XXXXXX");
        // mkdtemp writes the folder's real name over the six X's in the string itself, so it needs
        // a writable buffer, and folder_ can only be taken from the pattern after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // Cases about some other file pass this one with --config, so the config contributes no
        // setting and no error of its own.
        empty_config_ = Write("empty.conf", "");
    }

    // remove_all removes a symlink itself and not what it points to, and a FIFO goes without being
    // opened.
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = folder_ + "/" + name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // `text` padded with comment lines to exactly `size` bytes.
    static std::string Padded(std::string text, std::size_t size) {
        // Each turn adds one whole line of at most 80 bytes. With 163 bytes to go the lines are
        // 80, 80 and 3 bytes long; with 161 they are 80, 80 and a bare newline. The case for 1 is
        // needed because 1 - 2 would wrap round to a huge length. Text already at or over the size
        // comes back as it is.
        while (text.size() < size) {
            const std::size_t room = size - text.size();
            text += room == 1 ? std::string("\n")
                              : "#" + std::string(std::min<std::size_t>(room, 80) - 2, '-') + "\n";
        }
        return text;
    }

    static OptionsResult Read(const std::vector<std::string>& args) {
        tarnwickd::OptionSources sources = tarnwickd::SystemOptionSources();
        // The test's own environment must not lend a password.
        sources.environment = [](const char*) { return std::optional<std::string>(); };
        return tarnwickd::ReadOptions(args, sources);
    }

    std::string folder_;
    std::string empty_config_;
};

// The size limit is inclusive: a file of exactly the maximum is read, and the next test refuses
// one byte more. The check for a regular file must look at the link's target, since the link
// itself is not one.
TEST_F(OptionFiles, ConfigOfTheLargestSizeIsReadThroughASymlink) {
    const std::string file =
        Write("full.conf", Padded("board = from-file\n", tarnwickd::kConfigFileMaxBytes));
    ASSERT_EQ(std::filesystem::file_size(file), tarnwickd::kConfigFileMaxBytes);
    const std::string link = folder_ + "/tarnwickd.conf";
    std::filesystem::create_symlink(file, link);
    const OptionsResult result = Read({"--config", link});
    ASSERT_EQ(result.outcome, OptionsResult::Outcome::kRun) << result.error;
    EXPECT_EQ(result.options.board, "from-file");
}

// One command line with the whole error text it must end in; the first field only labels a
// failure.
struct UnfitCase {
    std::string what;
    std::vector<std::string> args;
    std::string expected_error;
};

// An ordinary open of a FIFO for reading waits until a writer comes, and /dev/zero has no end. A
// reader that did not settle the kind of file first would hang here instead of failing.
TEST_F(OptionFiles, FilesThatAreNotSmallRegularFilesAreRefused) {
    const std::string fifo = folder_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big_config =
        Write("big.conf", Padded("board = b\n", tarnwickd::kConfigFileMaxBytes + 1));
    const std::string big_password =
        Write("big.pw", Padded("pw\n", tarnwickd::kPasswordFileMaxBytes + 1));
    // A board is all that a run needs besides the config, as the test above shows, so the config
    // file is the only thing left to refuse.
    const auto config = [](const std::string& path) {
        return std::vector<std::string>{"--config", path, "--board", "b"};
    };
    // The config must be a readable one here, or its error would be reported in place of the
    // password file's.
    const auto password = [&](const std::string& path) {
        return std::vector<std::string>{"--config",   empty_config_, "--board",         "b",
                                        "--username", "u",           "--password-file", path};
    };
    const std::string no_config = "cannot read the config file ";
    const std::string no_password = "cannot read the password file ";
    // The errors are compared whole, path included. For the missing file the last part is the
    // system's own text for ENOENT.
    const UnfitCase cases[] = {
        {"endless device", config("/dev/zero"), no_config + "/dev/zero: not a regular file"},
        {"directory", config(folder_), no_config + folder_ + ": not a regular file"},
        {"FIFO without a writer", config(fifo), no_config + fifo + ": not a regular file"},
        {"one byte too many", config(big_config), no_config + big_config + ": larger than 64 KiB"},
        {"missing", config(folder_ + "/nope"),
         no_config + folder_ + "/nope: No such file or directory"},
        {"endless password", password("/dev/zero"), no_password + "/dev/zero: not a regular file"},
        {"password FIFO", password(fifo), no_password + fifo + ": not a regular file"},
        {"password file too big", password(big_password),
         no_password + big_password + ": larger than 4 KiB"},
        {"endless CA file",
         {"--config", empty_config_, "--board", "b", "--broker", "mqtts://x", "--cafile",
          "/dev/zero"},
         "cannot read the CA file /dev/zero: not a regular file"},
    };
    for (const UnfitCase& c : cases) {
        const OptionsResult result = Read(c.args);
        EXPECT_EQ(result.outcome, OptionsResult::Outcome::kError) << c.what;
        EXPECT_EQ(result.error, c.expected_error) << c.what;
    }
}

// The man page beside this source tree, read as the package ships it.
std::string ManPage() {
    // Three steps up from this source file drop its name, tarnwickd and tests, which leaves the
    // root of the tree. __FILE__ is the path the compiler was given, so a relative one only works
    // from the folder it was compiled in.
    const std::filesystem::path page =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "tarnwickd" /
        "tarnwickd.8";
    std::ifstream in(page);
    std::ostringstream text;
    // If the page could not be opened nothing is copied and the result is empty; the test finds
    // that out by looking for the OPTIONS heading.
    text << in.rdbuf();
    return text.str();
}

// `text` without roff's font changes (\\fB, \\fR ...) and with \\- as -.
std::string Unescaped(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'f' && i + 2 < text.size()) {
            // Together with the loop's own step this passes the backslash, the f and the font
            // letter: \fB\-\-help\fR becomes --help.
            i += 2;
        } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '-') {
            plain += '-';
            ++i;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// The tag of each entry in the OPTIONS section (the line after .TP) as it
// reads on the page: `.BI \-\-name. N " NAME"` is "--name.N NAME".
std::vector<std::string> OptionTags(const std::string& page) {
    // The + 1 skips the newline before the heading. The heading must be there: without it npos + 1
    // is 0 and the whole page would be searched, so the caller asserts it first.
    std::istringstream lines(page.substr(page.find("\n.SH OPTIONS\n") + 1));
    std::vector<std::string> tags;
    std::string line;
    std::getline(lines, line);  // .SH OPTIONS
    while (std::getline(lines, line) && !line.starts_with(".SH")) {
        // The second getline runs only after a .TP line and replaces it with the tag line below
        // it.
        if (line != ".TP" || !std::getline(lines, line)) {
            continue;
        }
        // The macro's words, each in its own font, run together.
        std::string tag;
        bool quoted = false;
        // This starts after the macro's name. Quote marks are dropped, and a space survives only
        // between them.
        for (char c : line.substr(line.find(' ') + 1)) {
            if (c == '"') {
                quoted = !quoted;
            } else if (c != ' ' || quoted) {
                tag += c;
            }
        }
        tags.push_back(Unescaped(tag));
    }
    return tags;
}

// The options a tag names, as "-h, --help" or "--broker URL".
std::set<std::string> OptionsNamed(const std::vector<std::string>& tags) {
    const auto is_value_name = [](const std::string& word) {
        return !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
            return (c >= 'A' && c <= 'Z') || c == ':';
        });
    };
    std::set<std::string> named;
    for (const std::string& tag : tags) {
        std::istringstream in(tag);
        // Splitting at white space leaves the comma on a short form, so "-h, --help" gives "-h,"
        // and "--help"; that is why a short form is looked for as three characters.
        const std::vector<std::string> words{std::istream_iterator<std::string>(in), {}};
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (!words[i].starts_with("--")) {
                continue;
            }
            std::string option = words[i];
            // "-h, --help": the short form just before.
            if (i > 0 && words[i - 1].size() == 3 && words[i - 1][0] == '-' &&
                words[i - 1][2] == ',') {
                option = words[i - 1] + " " + option;
            }
            // Only a word of capitals and colons counts as the option's value, so the next option
            // or plain prose is not taken for one.
            if (i + 1 < words.size() && is_value_name(words[i + 1])) {
                option += " " + words[i + 1];
            }
            named.insert(option);
        }
    }
    return named;
}

TEST(OptionTable, IsTheManPagesOptionList) {
    // Sets keep both lists sorted, which set_difference requires, and make the order of the page
    // and of the table irrelevant.
    std::set<std::string> from_table;
    for (const tarnwickd::OptionGroup& group : tarnwickd::OptionTable()) {
        for (const tarnwickd::OptionRow& row : group.rows) {
            std::string option = "--" + std::string(row.key);
            // A short name of 0 means the option has only its long form. The text built here must
            // match what OptionsNamed makes, down to the comma and the spaces.
            if (row.short_name != 0) {
                option = std::string{'-', row.short_name} + ", " + option;
            }
            if (!row.value_name.empty()) {
                option += " " + std::string(row.value_name);
            }
            from_table.insert(option);
        }
    }
    const std::string page = ManPage();
    ASSERT_NE(page.find("\n.SH OPTIONS\n"), std::string::npos) << "no man page beside " << __FILE__;
    const std::set<std::string> from_page = OptionsNamed(OptionTags(page));
    std::vector<std::string> only_in_table;
    std::vector<std::string> only_on_page;
    // The difference is taken both ways, so a failure tells which side lacks the option.
    std::set_difference(from_table.begin(), from_table.end(), from_page.begin(), from_page.end(),
                        std::back_inserter(only_in_table));
    std::set_difference(from_page.begin(), from_page.end(), from_table.begin(), from_table.end(),
                        std::back_inserter(only_on_page));
    EXPECT_TRUE(only_in_table.empty())
        << "not in tarnwickd.8's OPTIONS: " << testing::PrintToString(only_in_table);
    EXPECT_TRUE(only_on_page.empty())
        << "in tarnwickd.8's OPTIONS but not the table: " << testing::PrintToString(only_on_page);
}

}  // namespace
