/*
 * Turns the source of a manual page into data that tests can hold against a parser. PageKeys and
 * Examples each split the page into lines and walk them once, remembering which section, entry or
 * example they are in. What they keep goes through Plain, so tests compare words and not markup.
 * DefaultOf then works on the text PageKeys collected for one key.
 */
#include "man_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace pagetest {
namespace {

// The search resumes behind the replacement, so a `to` that contains `from` is not replaced again.
// `from` must not be empty, as it would be found without end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A macro's arguments: separated by blanks, or in double quotes.
std::vector<std::string> Arguments(std::string_view rest) {
    std::vector<std::string> arguments;
    std::size_t at = 0;
    while (at < rest.size()) {
        if (rest[at] == ' ') {
            ++at;
        } else if (rest[at] == '"') {
            const std::size_t end = rest.find('"', at + 1);
            // Without a closing quote `end` is npos; the length is then far too large, and substr
            // cuts it to the rest of the line.
            arguments.emplace_back(rest.substr(at + 1, end - at - 1));
            at = end == std::string_view::npos ? rest.size() : end + 1;
        } else {
            const std::size_t end = rest.find(' ', at);
            arguments.emplace_back(rest.substr(at, end - at));
            at = end == std::string_view::npos ? rest.size() : end;
        }
    }
    return arguments;
}

// A line as it reads: font macros' arguments run together (.BR, .IB...) or
// apart (.B, .I), and the escapes the pages use as their characters.
std::string Plain(const std::string& line) {
    std::string text = line;
    if (line.starts_with('.')) {
        const std::size_t space = line.find(' ');
        const std::string macro = line.substr(1, space == std::string::npos ? space : space - 1);
        const std::vector<std::string> arguments =
            Arguments(space == std::string::npos ? "" : std::string_view(line).substr(space));
        const bool alternating = macro == "BI" || macro == "BR" || macro == "IB" || macro == "IR" ||
                                 macro == "RB" || macro == "RI";
        text.clear();
        for (const std::string& argument : arguments) {
            // Given `.BR foo (5)` this yields "foo(5)", and given `.B foo bar` "foo bar". Other
            // macros lose their name as well, so `.SH NAMES` becomes the bare section name
            // PageKeys looks up.
            text += (alternating || text.empty() ? "" : " ") + argument;
        }
    }
    for (const std::string_view font : {"\\fB", "\\fI", "\\fR", "\\fP"}) {
        ReplaceAll(text, font, "");
    }
    ReplaceAll(text, "\\-", "-");
    ReplaceAll(text, "\\ ", " ");
    ReplaceAll(text, "\\(dq", "\"");
    ReplaceAll(text, "\\(aq", "'");
    return text;
}

bool IsMacro(const std::string& line, std::string_view name) {
    // The name must end the line or be followed by a blank, so "B" does not match .BR while .TP
    // with an indent still counts as TP.
    return line == "." + std::string(name) || line.starts_with("." + std::string(name) + " ");
}

std::vector<std::string> Lines(const std::string& page) {
    std::vector<std::string> lines;
    std::istringstream in(page);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::string ReadPage(const std::string& path) {
    std::ifstream in(path);
    // Not fatal: an unreadable page fails the test and comes back as an empty string.
    EXPECT_TRUE(in) << "cannot read " << path;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<PageKey> PageKeys(const std::string& page, const std::vector<std::string>& sections) {
    std::vector<PageKey> keys;
    std::string section;
    bool in_key = false;
    bool tag_next = false;
    for (const std::string& line : Lines(page)) {
        if (IsMacro(line, "SH")) {
            section = Plain(line);
            in_key = false;
        } else if (IsMacro(line, "TP")) {
            in_key = false;
            // The line after .TP is the entry's tag, but only in a wanted section; elsewhere the
            // flag stays off and the entry is passed over.
            tag_next = std::find(sections.begin(), sections.end(), section) != sections.end();
        } else if (tag_next) {
            tag_next = false;
            const std::string tag = Plain(line);
            // The key is what stands before " =": `.BI relay. N " = " TEXT` reads as "relay.N =
            // TEXT" and gives "relay.N". A tag without " =" is kept whole.
            keys.push_back({tag.substr(0, tag.find(" =")), "", section});
            in_key = true;
        } else if (IsMacro(line, "PP") || IsMacro(line, "SS")) {
            in_key = false;
        } else if (in_key) {
            // Source lines are joined by one space, so a "Default:" at the end of one line and its
            // value on the next are still found by DefaultOf.
            keys.back().text += (keys.back().text.empty() ? "" : " ") + Plain(line);
        }
    }
    return keys;
}

std::optional<std::string> DefaultOf(const PageKey& key) {
    constexpr std::string_view kDefault = "Default: ";
    const std::size_t at = key.text.find(kDefault);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::string value = key.text.substr(at + kDefault.size());
    // Each mark cuts what the one before left: "200 (ms), or more" becomes "200 (ms)" and then
    // "200". A value therefore cannot hold a comma or full stop itself; "0.5" would come out as
    // "0".
    for (const std::string_view end : {",", ".", " ("}) {
        value = value.substr(0, value.find(end));
    }
    return value;
}

std::vector<std::string> Examples(const std::string& page) {
    std::vector<std::string> examples;
    bool in_example = false;
    for (const std::string& line : Lines(page)) {
        if (IsMacro(line, "EX")) {
            examples.emplace_back();
            in_example = true;
        } else if (IsMacro(line, "EE")) {
            in_example = false;
        } else if (in_example) {
            // Lines dropped the newline, and the parser the examples go to reads line by line, so
            // it is put back.
            examples.back() += Plain(line) + "\n";
        }
    }
    return examples;
}

}  // namespace pagetest
