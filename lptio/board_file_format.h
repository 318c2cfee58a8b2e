#pragma once

#include <string>
#include <string_view>

#include "lptio/simulated_ports.h"

namespace lptio {

// What a simulated board file (LPTIO_SIM_FILE) holds.
struct BoardFileContent {
    SimulatedPorts ports{};
    int holder_pid = 0;  // the process that has the board now; 0 when none
};

// The file's text, for people who `cat` it as much as for the next process:
//   # Tarnwick simulated relay board (LPTIO_SIM_FILE) ...
//   holder-pid       1234
//   port $378 data 0x05 control 0x0F latched 0x05 latches                    2
//   port $278 ...
//   port $3BC ...
// Every field has a fixed width that holds its largest value, so the text
// always has the same length and rewriting it in place never leaves a tail
// of an older, longer one.
std::string FormatBoardFile(const BoardFileContent& content);

struct ParsedBoardFile {
    BoardFileContent content;
    std::string error;  // "line 3: ..." when the text is not a board file
};

// Reads what FormatBoardFile writes, in any spacing and with '#' comment
// and blank lines anywhere; each standard port exactly once, the holder
// line optional; older files, whose latch counts were 10 wide, too. Empty
// text is an error too: the caller decides what an empty file means. The
// error names the line and what is wrong with it, but never quotes it.
ParsedBoardFile ParseBoardFile(std::string_view text);

}  // namespace lptio
