// board.conf(5) against the parser of the board profile.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "man_page.h"
#include "relayops/board_profile.h"

namespace {

const std::vector<std::string> kKeySections = {"NAMES", "LENGTHS", "RULES"};

std::vector<pagetest::PageKey> Keys() {
    return pagetest::PageKeys(pagetest::ReadPage(BOARD_CONF_PAGE), kKeySections);
}

// The keys the parser knows, as its refusal of an unknown one lists them:
// "... the keys are board-name, relay.N, ... and interlock-gap.NAME".
std::set<std::string> ParserKeys() {
    const std::string error = relayops::ParseBoardProfile("no-such-key = 1\n").error;
    constexpr std::string_view kList = "the keys are ";
    const std::size_t at = error.find(kList);
    EXPECT_NE(at, std::string::npos) << error;
    std::string list = at == std::string::npos ? "" : error.substr(at + kList.size());
    if (const std::size_t last = list.rfind(" and "); last != std::string::npos) {
        list.replace(last, 5, ", ");
    }
    std::set<std::string> keys;
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t comma = list.find(", ", start);
        keys.insert(list.substr(start, comma - start));
        start = comma == std::string::npos ? list.size() : comma + 2;
    }
    return keys;
}

TEST(BoardConfPage, DescribesEveryKeyOfTheProfileAndNoOther) {
    std::set<std::string> page;
    for (const pagetest::PageKey& key : Keys()) {
        EXPECT_TRUE(page.insert(key.key).second) << key.key << " is described twice";
    }
    const std::set<std::string> parser = ParserKeys();
    ASSERT_GT(parser.size(), 10U);
    EXPECT_EQ(page, parser);
}

// A default the page gives as a value, written out, leaves the profile as
// it is without the line; "none" is a rule or name that is not there.
TEST(BoardConfPage, DefaultsWrittenOutChangeNothing) {
    // An interlock for the keys of one.
    const std::string base = "interlock.doors = 1, 2\n";
    const relayops::BoardProfileResult without = relayops::ParseBoardProfile(base);
    ASSERT_EQ(without.error, "");
    for (const pagetest::PageKey& key : Keys()) {
        const std::optional<std::string> value = pagetest::DefaultOf(key);
        ASSERT_TRUE(value) << key.key << " has no \"Default: \"";
        if (*value == "none") {
            continue;
        }
        std::string written = key.key;
        if (written.ends_with(".N")) {
            written.replace(written.size() - 1, 1, "3");
        } else if (written.ends_with(".NAME")) {
            written.replace(written.size() - 4, 4, "doors");
        }
        const relayops::BoardProfileResult with =
            relayops::ParseBoardProfile(base + written + " = " + *value + "\n");
        EXPECT_EQ(with.error, "") << key.key;
        EXPECT_TRUE(with.profile == without.profile)
            << key.key << " = " << *value << " is not the default";
    }
}

TEST(BoardConfPage, ExamplesAreProfilesTheParserTakes) {
    const std::vector<std::string> examples =
        pagetest::Examples(pagetest::ReadPage(BOARD_CONF_PAGE));
    ASSERT_FALSE(examples.empty());
    for (const std::string& example : examples) {
        EXPECT_EQ(relayops::ParseBoardProfile(example).error, "") << example;
    }
}

}  // namespace
