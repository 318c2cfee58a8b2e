#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pagetest {

// One key a man page describes: the tagged paragraph of a `.TP` whose tag
// is `key = VALUE`, as a reader sees it, without the roff.
struct PageKey {
    std::string key;      // "port", "name.N", "interlock-gap.NAME"
    std::string text;     // the paragraph, on one line
    std::string section;  // the .SH it stands in
};

// The man page at `path`, read whole; fails the calling test when it cannot.
std::string ReadPage(const std::string& path);

// The keys of the sections whose titles are in `sections`, in page order.
std::vector<PageKey> PageKeys(const std::string& page, const std::vector<std::string>& sections);

// What a paragraph says after "Default: ", up to the first ",", "." or " (":
// "$378" of "Default: $378.", "none" of "Default: none, root alone.".
std::optional<std::string> DefaultOf(const PageKey& key);

// The text of each `.EX` ... `.EE` block, a line of the page for a line.
std::vector<std::string> Examples(const std::string& page);

}  // namespace pagetest
