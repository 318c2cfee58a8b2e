/*
 * Lays out the collected rows as a Markdown table and formats numbers for its cells. Print goes
 * over the rows twice, first to find the width of each column and then to write them, and takes
 * the text from CellsOf both times so that widths and contents agree.
 */
#include "bench/results_table.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace bench {

namespace {

constexpr std::size_t kColumns = 7;
using Cells = std::array<std::string, kColumns>;

Cells CellsOf(const ResultsTable::Row& row) {
    std::string verdict = "-";
    // Whether there is a goal is asked first, and only then whether it was met, so a row without
    // one shows "-" and not "MISSED".
    if (row.met) {
        verdict = *row.met ? "met" : "MISSED";
    }
    return {row.figure,
            row.tarnwick,
            row.baseline.empty() ? "-" : row.baseline,
            row.floor.empty() ? "-" : row.floor,
            row.ratio.empty() ? "-" : row.ratio,
            row.goal.empty() ? "-" : row.goal,
            verdict};
}

// Each width must be at least the size of its cell, as the unsigned pad would otherwise wrap to a
// huge count; Print sees to that. In a column 8 wide, "1.5 ms" gets two spaces in front.
void PrintLine(std::ostream& out, const Cells& cells, const std::array<std::size_t, kColumns>& w) {
    out << '|';
    for (std::size_t c = 0; c < kColumns; ++c) {
        // Figures are left-aligned, numbers right-aligned so digits line up.
        const std::size_t pad = w[c] - cells[c].size();
        const bool left = c == 0 || c == kColumns - 1;
        out << ' ' << (left ? cells[c] + std::string(pad, ' ') : std::string(pad, ' ') + cells[c])
            << " |";
    }
    out << '\n';
}

}  // namespace

void ResultsTable::Print(std::ostream& out) const {
    const Cells header = {"Figure", "Tarnwick", "Baseline", "Floor", "Ratio", "Goal", "Result"};
    std::array<std::size_t, kColumns> widths{};
    for (std::size_t c = 0; c < kColumns; ++c) {
        widths[c] = header[c].size();
    }
    for (const Row& row : rows_) {
        const Cells cells = CellsOf(row);
        for (std::size_t c = 0; c < kColumns; ++c) {
            widths[c] = std::max(widths[c], cells[c].size());
        }
    }
    PrintLine(out, header, widths);
    out << '|';
    for (std::size_t c = 0; c < kColumns; ++c) {
        const bool left = c == 0 || c == kColumns - 1;
        // The colon marks the aligned side. A width of 4 gives ":-----", six characters, to match
        // the cell and the space on either side of it.
        out << (left ? ":" : "-") << std::string(widths[c], '-') << (left ? "-" : ":") << '|';
    }
    out << '\n';
    for (const Row& row : rows_) {
        PrintLine(out, CellsOf(row), widths);
    }
}

// Rows without a goal do not count, and an empty table gives false.
bool ResultsTable::AnyMissed() const {
    return std::any_of(rows_.begin(), rows_.end(),
                       [](const Row& row) { return row.met.has_value() && !*row.met; });
}

std::string Fixed(double value, int decimals, const std::string& unit) {
    // snprintf cuts longer text to 63 characters. Fixed(2.346, 2, "ms") gives "2.35 ms".
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return unit.empty() ? std::string(text) : std::string(text) + " " + unit;
}

}  // namespace bench
