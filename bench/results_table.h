#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace bench {

// The one table that `make bench` prints: a row per figure, with the floor
// it is compared against where there is one, and whether its goal was met.
class ResultsTable {
public:
    struct Row {
        std::string figure;
        std::string tarnwick;
        std::string baseline;     // the same figure of the baseline build, or empty
        std::string floor;        // what the same job costs at the least, or empty
        std::string ratio;        // tarnwick / floor, or empty
        std::string goal;         // e.g. "ratio <= 1.15", or empty when none is set
        std::optional<bool> met;  // nothing when there is no goal
    };

    void Add(Row row) { rows_.push_back(std::move(row)); }

    // Prints the rows as a Markdown table with aligned columns, so the
    // README can show it exactly as printed.
    void Print(std::ostream& out) const;

    // Whether any goal was missed.
    bool AnyMissed() const;

private:
    std::vector<Row> rows_;
};

// `value` with `decimals` digits after the point and an optional unit.
std::string Fixed(double value, int decimals, const std::string& unit = {});

}  // namespace bench
