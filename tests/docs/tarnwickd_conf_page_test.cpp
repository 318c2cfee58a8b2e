// tarnwickd.conf(5) against the option table the service reads its config
// file with.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "common/config_file.h"
#include "man_page.h"
#include "tarnwickd/options/option_table.h"

namespace {

// Only keys under these titles are compared with the table, so a key moved to a section not listed
// here counts as missing from the page.
const std::vector<std::string> kKeySections = {"SERVICE KEYS", "MQTT KEYS", "HTTP KEYS"};

std::vector<pagetest::PageKey> Keys() {
    return pagetest::PageKeys(pagetest::ReadPage(TARNWICKD_CONF_PAGE), kKeySections);
}

// The rows the config file takes; the others are the command line's.
std::map<std::string, const tarnwickd::OptionRow*> FileRows() {
    // The map keeps pointers into the option table, so the rows must outlive it.
    std::map<std::string, const tarnwickd::OptionRow*> rows;
    for (const tarnwickd::OptionGroup& group : tarnwickd::OptionTable()) {
        for (const tarnwickd::OptionRow& row : group.rows) {
            if (row.scope == tarnwickd::OptionScope::kAnywhere) {
                rows.emplace(row.key, &row);
            }
        }
    }
    return rows;
}

// The default that --help gives: "(default $378)", "(default: no broker)",
// or "keep (default), off...".
std::optional<std::string> HelpDefault(std::string_view help) {
    // The value is the word just before the mark. In "off, keep (default)" the mark is at 9 and
    // the space before the word at 4, which leaves "keep"; with no earlier space the value starts
    // at 0.
    if (const std::size_t at = help.find(" (default)"); at != std::string_view::npos) {
        const std::size_t start = help.rfind(' ', at - 1);
        return std::string(help.substr(start == std::string_view::npos ? 0 : start + 1,
                                       at - (start == std::string_view::npos ? 0 : start + 1)));
    }
    const std::size_t at = help.find("(default");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // Eight is the length of "(default", so "(default $378)" leaves " $378" and "(default: no
    // broker)" leaves ": no broker". The next line then drops the separator.
    std::string_view value = help.substr(at + 8, help.find(')', at) - at - 8);
    value.remove_prefix(value.starts_with(": ") ? 2 : value.starts_with(' ') ? 1 : 0);
    return std::string(value);
}

// "--http-listen" in --help is the key "http-listen" in the page.
std::string WithoutDashes(std::string text) {
    // Removes the pair wherever it stands in the text, while single dashes inside a name stay.
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--")) {
        text.erase(at, 2);
    }
    return text;
}

TEST(TarnwickdConfPage, DescribesEveryKeyOfTheConfigFileAndNoOther) {
    std::set<std::string> page;
    for (const pagetest::PageKey& key : Keys()) {
        // Checked at the insert, because a set drops the second copy and the comparison below
        // would not show it.
        EXPECT_TRUE(page.insert(key.key).second) << key.key << " is described twice";
    }
    std::set<std::string> table;
    for (const auto& [key, row] : FileRows()) {
        table.insert(key);
    }
    EXPECT_EQ(page, table);
}

TEST(TarnwickdConfPage, EveryKeySaysItsDefaultAsHelpDoes) {
    const auto rows = FileRows();
    for (const pagetest::PageKey& key : Keys()) {
        const std::optional<std::string> page = pagetest::DefaultOf(key);
        EXPECT_TRUE(page) << key.key << " has no \"Default: \"";
        const auto row = rows.find(key.key);
        // A key without a row fails the test above, so here it is passed over and the other keys
        // still get checked.
        if (!page || row == rows.end()) {
            continue;
        }
        // When the help text gives no default there is nothing to compare, and the page need only
        // have one.
        if (const std::optional<std::string> help = HelpDefault(row->second->help)) {
            EXPECT_EQ(*page, WithoutDashes(*help)) << key.key << ": --help says " << *help;
        }
    }
}

// Each line of an example is a key the file takes with a value its row
// takes, and there is one example for the socket alone and one per door.
TEST(TarnwickdConfPage, ExamplesAreConfigFilesTheServiceTakes) {
    const std::vector<std::string> examples =
        pagetest::Examples(pagetest::ReadPage(TARNWICKD_CONF_PAGE));
    std::set<std::string> doors;
    for (const std::string& example : examples) {
        const common::ConfigFileResult lines = common::ParseConfigFile(example);
        ASSERT_EQ(lines.error, "") << example;
        ASSERT_FALSE(lines.entries.empty()) << example;
        // Stays "socket" unless one of the entries is a broker or http-listen key.
        std::string door = "socket";
        for (const common::ConfigEntry& entry : lines.entries) {
            const std::optional<tarnwickd::FoundOption> found = tarnwickd::FindOption(entry.key);
            // An assertion, because the lines below use the row. A key found in the table but
            // meant for the command line is refused too.
            ASSERT_TRUE(found && found->row->scope == tarnwickd::OptionScope::kAnywhere)
                << "unknown key " << entry.key;
            // A new one for each entry, so a value is judged by itself and not against the lines
            // before it.
            tarnwickd::GatheredOptions gathered;
            const tarnwickd::OptionValue value{entry.key, entry.value, "example", found->row,
                                               found->relay};
            EXPECT_EQ(found->row->parse(value, gathered), std::nullopt) << example;
            door = entry.key == "broker" ? "mqtt" : entry.key == "http-listen" ? "http" : door;
        }
        doors.insert(door);
    }
    // A door without an example leaves its name out of the set and fails here.
    EXPECT_EQ(doors, (std::set<std::string>{"http", "mqtt", "socket"}));
}

}  // namespace
