/*
 * Checks how environment variables become driver settings without touching the real environment:
 * Read gives the parser a lookup over a plain map, so a test states its whole environment in one
 * place. The result carries the settings next to an error text, which is empty on success. The
 * tests go through the defaults, the driver names, accepted and refused port maps, and the
 * optional file paths.
 */
#include "lptio/driver_settings.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using lptio::DriverChoice;
using lptio::PortMapping;

lptio::SettingsResult Read(const std::map<std::string, std::string>& environment) {
    return lptio::ReadDriverSettings([&](const char* name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        // A missing name gives nullopt, while a name set to "" gives an empty string. Keeping the
        // two apart lets the tests show that the parser treats them alike.
        if (found == environment.end()) {
            return std::nullopt;
        }
        return found->second;
    });
}

TEST(DriverSettings, NothingSetMeansAutoWithoutMapOrTrace) {
    const auto result = Read({});
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.settings.choice, DriverChoice::kAuto);
    EXPECT_TRUE(result.settings.map.empty());
    EXPECT_FALSE(result.settings.trace_path.has_value());
}

TEST(DriverSettings, ReadsEveryDriverName) {
    const std::pair<const char*, DriverChoice> cases[] = {
        {"auto", DriverChoice::kAuto},   {"ppdev", DriverChoice::kPpdev},
        {"rawio", DriverChoice::kRawIo}, {"sim", DriverChoice::kSimulated},
        {"", DriverChoice::kAuto},  // set but empty counts as unset
    };
    for (const auto& [text, choice] : cases) {
        const auto result = Read({{"LPTIO_DRIVER", text}});
        EXPECT_EQ(result.error, "") << text;
        EXPECT_EQ(result.settings.choice, choice) << text;
    }
}

TEST(DriverSettings, UnknownDriverNamesTheValueAndTheChoices) {
    // Names are matched by exact case: "ppdev" is a driver, "PPDEV" is not.
    const auto result = Read({{"LPTIO_DRIVER", "PPDEV"}});
    EXPECT_NE(result.error.find("\"PPDEV\""), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("auto, ppdev, rawio or sim"), std::string::npos) << result.error;
}

TEST(DriverSettings, ReadsMapEntriesInAnyHexSpelling) {
    // One value mixes a bare number, the 0x and $ prefixes, lower-case digits and blanks around
    // the commas. The comparison below also fixes the order: entries stay as written.
    const auto result =
        Read({{"LPTIO_MAP", "378=/dev/parport1, 0x278=/dev/parport2 ,$3bc=/dev/parport0"}});
    ASSERT_EQ(result.error, "");
    const std::vector<PortMapping> expected = {
        {0x378, "/dev/parport1"}, {0x278, "/dev/parport2"}, {0x3BC, "/dev/parport0"}};
    EXPECT_EQ(result.settings.map, expected);
}

TEST(DriverSettings, RefusesMalformedMapsSayingWhichEntryAndWhy) {
    // The address is read as hexadecimal first and compared with the three bases next: 37G fails
    // the first step, D010 and 379 the second. 888 is a valid number too, 0x888, and so fails the
    // second. In the last two rows each entry would be fine alone; repeating a port or a device is
    // what is refused.
    const std::pair<const char*, const char*> cases[] = {
        {"378/dev/parport1", "has no '='"},
        {"378=", "names no device"},
        {"37G=/dev/parport1", "not a hexadecimal number"},
        {"=/dev/parport1", "not a hexadecimal number"},
        {"D010=/dev/parport1", "not 378, 278 or 3BC"},
        {"379=/dev/parport1", "not 378, 278 or 3BC"},
        {"888=/dev/parport1", "not 378, 278 or 3BC"},  // decimal is not accepted
        {"378=/dev/parport1,", "is empty"},
        {"378=/dev/parport1,378=/dev/parport2", "an earlier entry maps already"},
        {"378=/dev/parport1,278=/dev/parport1", "an earlier entry names already"},
    };
    for (const auto& [map, problem] : cases) {
        const auto result = Read({{"LPTIO_MAP", map}});
        // The message quotes the whole value, not just the entry at fault.
        EXPECT_NE(result.error.find("Malformed LPTIO_MAP \"" + std::string(map) + "\""),
                  std::string::npos)
            << result.error;
        EXPECT_NE(result.error.find(problem), std::string::npos) << map << ": " << result.error;
        EXPECT_NE(result.error.find("LPTIO_MAP=378=/dev/parport1"), std::string::npos)
            << "the message shows how to write it: " << result.error;
    }
}

TEST(DriverSettings, ReadsTraceAndSimulatedBoardFilePaths) {
    const auto both = Read({{"LPTIO_TRACE", "/tmp/t.log"}, {"LPTIO_SIM_FILE", "/tmp/board"}});
    EXPECT_EQ(both.settings.trace_path, "/tmp/t.log");
    EXPECT_EQ(both.settings.sim_file_path, "/tmp/board");
    const auto empty = Read({{"LPTIO_TRACE", ""}, {"LPTIO_SIM_FILE", ""}});
    EXPECT_FALSE(empty.settings.trace_path.has_value());
    EXPECT_FALSE(empty.settings.sim_file_path.has_value());
}

}  // namespace
