/*
 * Pins down which texts board::StrToInt converts to a 32-bit number and which it refuses. One
 * parameterised test compares the result with an optional, and three tables feed it: decimal
 * limits, hex prefixes and wrap-around, and what may stand around the digits. A new rule or edge
 * needs just another case in a table.
 */
#include "board/str_to_int.h"

#include <gtest/gtest.h>

#include <ios>
#include <optional>
#include <ostream>
#include <string>

namespace {

struct ConversionCase {
    std::string text;
    std::optional<std::int32_t> value;  // nullopt: the conversion fails
};

// Test names stay readable ASCII whatever bytes a case holds.
void PrintTo(const ConversionCase& c, std::ostream* out) {
    *out << '"';
    for (const char ch : c.text) {
        // Through unsigned char a byte such as 0xFF prints as \xFF; a negative char widened to int
        // would print as FFFFFFFF.
        const auto byte = static_cast<unsigned char>(ch);
        // Printable characters but the space pass as they are. A space comes out as \x20, which
        // makes leading and trailing ones visible in a test's name.
        if (byte >= 0x21 && byte < 0x7F) {
            *out << ch;
        } else {
            *out << "\\x" << std::hex << std::uppercase << static_cast<int>(byte) << std::dec;
        }
    }
    *out << '"';
}

class StrToIntTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(StrToIntTest, ConvertsOrFails) {
    EXPECT_EQ(board::StrToInt(GetParam().text), GetParam().value);
}

constexpr std::nullopt_t kFails = std::nullopt;

// The limits are those of a signed 32-bit number, each with the first value beyond it. Leading
// zeros do not count towards a length limit: 32 digits still give 2147483647. The lowest value is
// written as -2147483647 - 1 because 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(Decimal, StrToIntTest,
                         ::testing::Values(ConversionCase{"0", 0}, ConversionCase{"888", 888},
                                           ConversionCase{"000888", 888}, ConversionCase{"-0", 0},
                                           ConversionCase{"+632", 632}, ConversionCase{"-1", -1},
                                           ConversionCase{"2147483647", 2147483647},
                                           ConversionCase{"2147483648", kFails},
                                           ConversionCase{"-2147483648", -2147483647 - 1},
                                           ConversionCase{"-2147483649", kFails},
                                           ConversionCase{"00000000000000000000002147483647",
                                                          2147483647},
                                           ConversionCase{"99999999999999999999", kFails}));

// Hex digits fill a 32-bit pattern that is then read as signed, so $80000000 is the lowest value
// and $FFFFFFFF is -1, while $100000000 fails. A minus negates that result: -$FFFFFFFF is 1, and
// -$80000000 wraps to itself. The sign goes before the prefix, at least one digit must follow, and
// a second prefix is refused.
INSTANTIATE_TEST_SUITE_P(
    Hex, StrToIntTest,
    ::testing::Values(
        ConversionCase{"$378", 888}, ConversionCase{"$3bc", 956}, ConversionCase{"0X3BC", 956},
        ConversionCase{"0x378", 888}, ConversionCase{"x278", 632}, ConversionCase{"X278", 632},
        ConversionCase{"$aBcD", 0xABCD}, ConversionCase{"$7FFFFFFF", 2147483647},
        ConversionCase{"$80000000", -2147483647 - 1}, ConversionCase{"$FFFFFFFF", -1},
        ConversionCase{"$100000000", kFails}, ConversionCase{"$00000000FFFFFFFF", -1},
        ConversionCase{"$0", 0}, ConversionCase{"-$1", -1}, ConversionCase{"-$FFFFFFFF", 1},
        ConversionCase{"-$80000000", -2147483647 - 1}, ConversionCase{"+0x10", 16},
        ConversionCase{"$", kFails}, ConversionCase{"0x", kFails}, ConversionCase{"-x", kFails},
        ConversionCase{"$G", kFails}, ConversionCase{"$$1", kFails},
        ConversionCase{"0x0x1", kFails}, ConversionCase{"$-1", kFails}));

// Spaces are skipped in front of the number, but a tab is not, and anything after the digits fails
// the text, a space or newline included. The text with a null inside is built with its length, 4;
// without it the string would end at the null and read as 88.
INSTANTIATE_TEST_SUITE_P(
    Surroundings, StrToIntTest,
    ::testing::Values(ConversionCase{" 888", 888}, ConversionCase{"    $378", 888},
                      ConversionCase{"888 ", kFails}, ConversionCase{"$378 ", kFails},
                      ConversionCase{"\t888", kFails}, ConversionCase{"- 1", kFails},
                      ConversionCase{" -1", -1}, ConversionCase{"12 34", kFails},
                      ConversionCase{"378h", kFails}, ConversionCase{"abc", kFails},
                      ConversionCase{"", kFails}, ConversionCase{"   ", kFails},
                      ConversionCase{"-", kFails}, ConversionCase{"+-1", kFails},
                      ConversionCase{"--1", kFails}, ConversionCase{"1e3", kFails},
                      ConversionCase{"888\n", kFails},
                      ConversionCase{std::string("88\0"
                                                 "8",
                                                 4),
                                     kFails},
                      ConversionCase{"\xEF\xBC\x98\xEF\xBC\x98", kFails},  // full-width digits
                      ConversionCase{"\xFF\xFE", kFails}));

}  // namespace
