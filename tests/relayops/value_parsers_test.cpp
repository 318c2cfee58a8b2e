/*
 * Holds the parsers of relayops to tables of input text and expected result, one parser after
 * another: byte, relay number, duration, plain seconds and port address. Each parser has a
 * parameterized fixture, a single test body and a list of cases that gtest turns into separate
 * tests. The cases share the ParseCase template and its printer. Accepted and refused forms stand
 * in the same list, so that the limits can be read off it.
 */
#include "relayops/value_parsers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using std::chrono::milliseconds;

template <typename T>
struct ParseCase {
    std::string text;
    // Without a value, the text must be refused.
    std::optional<T> expected;
};

// gtest finds this by argument-dependent lookup when it prints a parameter, so it has to stay in
// the namespace of ParseCase. The quotes keep an empty text or a leading blank visible.
template <typename T>
std::ostream& operator<<(std::ostream& out, const ParseCase<T>& c) {
    return out << '"' << c.text << '"';
}

class ParseByteTest : public ::testing::TestWithParam<ParseCase<int>> {};

TEST_P(ParseByteTest, TakesTheAddressBoxFormsFrom0To255) {
    const std::optional<std::uint8_t> parsed = relayops::ParseByte(GetParam().text);
    // Both sides must agree on whether there is a value before either is dereferenced. ASSERT
    // leaves the test on a mismatch, so a parsed byte below implies an expected one.
    ASSERT_EQ(parsed.has_value(), GetParam().expected.has_value());
    if (parsed) {
        EXPECT_EQ(*parsed, *GetParam().expected);
    }
}

// The value decides, not the number of digits: "$00FF" is 255 and passes, "$100" is 256 and does
// not. Hex digits need one of the prefixes, which is why "5a" is refused although "$5A" would fit
// a byte.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseByteTest,
    ::testing::Values(ParseCase<int>{"$A5", 0xA5}, ParseCase<int>{"0xa5", 0xA5},
                      ParseCase<int>{"xA5", 0xA5}, ParseCase<int>{"165", 165},
                      ParseCase<int>{"0", 0}, ParseCase<int>{"255", 255},
                      ParseCase<int>{"$FF", 255}, ParseCase<int>{"$00FF", 255},
                      ParseCase<int>{"256", std::nullopt}, ParseCase<int>{"$100", std::nullopt},
                      ParseCase<int>{"-1", std::nullopt},
                      // -1 as a 32-bit pattern must not wrap to a byte.
                      ParseCase<int>{"$FFFFFFFF", std::nullopt}, ParseCase<int>{"", std::nullopt},
                      ParseCase<int>{"$", std::nullopt}, ParseCase<int>{"5a", std::nullopt},
                      ParseCase<int>{"on", std::nullopt}));

class ParseRelayTest : public ::testing::TestWithParam<ParseCase<int>> {};

TEST_P(ParseRelayTest, TakesOneDigitFrom1To8) {
    // Comparing the optionals covers both outcomes at once: two empty ones are equal, and an empty
    // one never equals a number.
    EXPECT_EQ(relayops::ParseRelay(GetParam().text), GetParam().expected);
}

// Stricter than the byte forms: a leading zero, a prefix or a blank is refused even where the
// number itself would be in range.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ParseRelayTest,
    ::testing::Values(ParseCase<int>{"1", 1}, ParseCase<int>{"8", 8},
                      ParseCase<int>{"0", std::nullopt}, ParseCase<int>{"9", std::nullopt},
                      ParseCase<int>{"01", std::nullopt}, ParseCase<int>{"$1", std::nullopt},
                      ParseCase<int>{" 1", std::nullopt}, ParseCase<int>{"", std::nullopt},
                      ParseCase<int>{"-1", std::nullopt}));

class ParseDurationTest : public ::testing::TestWithParam<ParseCase<milliseconds>> {};

TEST_P(ParseDurationTest, TakesMillisecondsOrSecondsFrom1MsTo1H) {
    EXPECT_EQ(relayops::ParseDuration(GetParam().text), GetParam().expected);
}

using DurationCase = ParseCase<milliseconds>;

// The limit holds for the converted value, whatever the unit: "3600.001s" is 3,600,001 ms, one too
// many, and "1.5h" is 5,400,000 ms. At the low end "0.001s" is exactly 1 ms, while "0.0001s" is a
// tenth of one. A unit is required, and minutes are "min", not "m". The twenty nines exceed 64
// bits and must be refused, not wrapped into the range.
INSTANTIATE_TEST_SUITE_P(
    Durations, ParseDurationTest,
    ::testing::Values(
        DurationCase{"500ms", milliseconds(500)}, DurationCase{"3s", milliseconds(3000)},
        DurationCase{"1.5s", milliseconds(1500)}, DurationCase{"0.001s", milliseconds(1)},
        DurationCase{"1ms", milliseconds(1)}, DurationCase{"3600s", milliseconds(3'600'000)},
        DurationCase{"3600000ms", milliseconds(3'600'000)}, DurationCase{"3600.001s", std::nullopt},
        DurationCase{"3600001ms", std::nullopt}, DurationCase{"0ms", std::nullopt},
        DurationCase{"0.0001s", std::nullopt},
        // Fractions of a millisecond cannot be waited for.
        DurationCase{"1.5ms", std::nullopt}, DurationCase{"5", std::nullopt},
        DurationCase{"s", std::nullopt}, DurationCase{"1.s", std::nullopt},
        DurationCase{".5s", std::nullopt}, DurationCase{"-1s", std::nullopt},
        DurationCase{"1,5s", std::nullopt}, DurationCase{"2m", std::nullopt},
        DurationCase{"1h", milliseconds(3'600'000)}, DurationCase{"2.5min", milliseconds(150'000)},
        DurationCase{"1.5h", std::nullopt}, DurationCase{"60min", milliseconds(3'600'000)},
        DurationCase{"99999999999999999999s", std::nullopt}));

class ParseSecondsTest : public ::testing::TestWithParam<ParseCase<milliseconds>> {};

// The reverse of ParseDuration in two points: zero is a valid answer, and a unit makes the text
// invalid, so "5" is 5000 ms and "5s" is refused.
TEST_P(ParseSecondsTest, TakesPlainSecondsFromZeroTo1H) {
    EXPECT_EQ(relayops::ParseSeconds(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Seconds, ParseSecondsTest,
    ::testing::Values(DurationCase{"0", milliseconds(0)}, DurationCase{"5", milliseconds(5000)},
                      DurationCase{"0.25", milliseconds(250)},
                      DurationCase{"3600", milliseconds(3'600'000)},
                      DurationCase{"3600.001", std::nullopt}, DurationCase{"5s", std::nullopt},
                      DurationCase{"-1", std::nullopt}, DurationCase{"", std::nullopt}));

class ParsePortAddressTest : public ::testing::TestWithParam<ParseCase<std::int32_t>> {};

TEST_P(ParsePortAddressTest, TakesOnlyTheThreeStandardAddresses) {
    EXPECT_EQ(relayops::ParsePortAddress(GetParam().text), GetParam().expected);
}

using AddressCase = ParseCase<std::int32_t>;

// The expected numbers are the addresses in decimal: 0x378 is 3*256 + 7*16 + 8 = 888, 0x278 is 632
// and 0x3BC is 956. $379 lies just beside a valid base and must still be refused.
INSTANTIATE_TEST_SUITE_P(Addresses, ParsePortAddressTest,
                         ::testing::Values(AddressCase{"$378", 888}, AddressCase{"0x278", 632},
                                           AddressCase{"956", 956}, AddressCase{"$3bc", 956},
                                           AddressCase{"$379", std::nullopt},
                                           AddressCase{"0", std::nullopt},
                                           AddressCase{"lpt1", std::nullopt},
                                           AddressCase{"", std::nullopt}));

}  // namespace
