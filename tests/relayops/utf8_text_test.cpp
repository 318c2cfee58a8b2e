/*
 * Checks common::IsValidUtf8 against a single table of byte strings, most of them at an edge of
 * the encoding where a validator is easily off by one. Accepted sequences sit next to refused
 * neighbours: E0 A0 80 is the smallest three-byte form that passes, and E0 9F BF, one step below
 * it, must fail.
 */
#include "common/utf8_text.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using namespace std::string_view_literals;

struct Utf8Case {
    const char* what;
    // A view built with the sv literal carries its own length, so "a\0b" arrives as three bytes.
    // Through a const char* it would end at the NUL and test only "a".
    std::string_view text;
    bool valid;
};

TEST(Utf8Text, TakesWellFormedUtf8AndNothingElse) {
    const Utf8Case cases[] = {
        {"empty", ""sv, true},
        {"ASCII", "Bench PSU"sv, true},
        {"NUL inside", "a\0b"sv, true},
        {"U+0080, the first two-byte", "\xc2\x80"sv, true},
        {"U+07FF, the last two-byte", "\xdf\xbf"sv, true},
        {"U+0800, the first three-byte", "\xe0\xa0\x80"sv, true},
        {"U+D7FF, below the surrogates", "\xed\x9f\xbf"sv, true},
        {"U+E000, above the surrogates", "\xee\x80\x80"sv, true},
        {"U+FFFF", "\xef\xbf\xbf"sv, true},
        {"U+10000, the first four-byte", "\xf0\x90\x80\x80"sv, true},
        {"U+10FFFF, the last code point", "\xf4\x8f\xbf\xbf"sv, true},
        {"mixed text", "Netzteil \xc3\xa4 \xe2\x82\xac \xf0\x9f\x94\x8c"sv, true},
        {"Latin-1", "Netzteil \xe4"sv, false},
        {"lone continuation byte", "a\x80z"sv, false},
        {"overlong NUL (C0)", "\xc0\x80"sv, false},
        {"overlong two-byte (C1)", "\xc1\xbf"sv, false},
        {"overlong three-byte", "\xe0\x9f\xbf"sv, false},
        {"overlong four-byte", "\xf0\x8f\xbf\xbf"sv, false},
        {"first surrogate", "\xed\xa0\x80"sv, false},
        {"last surrogate", "\xed\xbf\xbf"sv, false},
        {"U+110000", "\xf4\x90\x80\x80"sv, false},
        {"lead byte F5", "\xf5\x80\x80\x80"sv, false},
        {"byte FF", "\xff"sv, false},
        {"two-byte cut off at the end", "ab\xc3"sv, false},
        {"three-byte cut off at the end", "\xe2\x82"sv, false},
        {"four-byte cut off at the end", "\xf0\x9f\x94"sv, false},
        {"ASCII where a continuation belongs", "\xc3\x41"sv, false},
        {"bad third byte", "\xe2\x82\x41"sv, false},
        {"bad fourth byte", "\xf0\x9f\x94\x41"sv, false},
    };
    for (const Utf8Case& c : cases) {
        // EXPECT lets the remaining rows run after a failure, and the label tells which row it
        // was.
        EXPECT_EQ(common::IsValidUtf8(c.text), c.valid) << c.what;
    }
}

}  // namespace
