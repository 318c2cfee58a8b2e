#pragma once

namespace bench {

// What recording a command adds to it at the entry: the journal's fields
// sent to a journal socket, the history, its file in a state folder and the
// metrics, against the same commands logged as one plain line.
struct RecordFigures {
    int commands = 0;      // per repetition, each way
    double plain_ns = 0;   // per command, median of the repetitions: the plain line only
    double record_ns = 0;  // the same, recorded
};

// Submits commands that a viewer may not send (refused at once, with no
// latch, and kept in the history) through two command entries in turns.
RecordFigures MeasureRecording();

}  // namespace bench
