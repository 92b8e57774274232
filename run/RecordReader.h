// Reads the run record's text back into rows, the exact inverse of RunRecord::Line, for the tools that
// ask the record questions and for whatever carries its lines elsewhere. Plain C++ over text: no files.
#pragma once

#include "run/RunRecord.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace RunRecord {

// A line that holds no run, by its number in the text (the header is line 1), and why.
struct BadLine {
    std::size_t Number = 0;
    std::string Reason;
};

// The fields of one line as CsvField wrote them: double quotes undone, quotes inside doubled quotes kept
// once. False with `reason` for a quote that is never closed or text after a closing quote.
bool SplitFields(std::string_view line, std::vector<std::string>& fields, std::string& reason);
// The text a field of AppendOneLine stands for: every \xNN (two digits of 0-9A-F) is its byte again.
std::string UnescapedText(std::string_view field);

// The run of one line of the record with the current version's columns, all of them; false with
// `reason` naming the column and its value when the line is not one Line could have written. Times come
// back to the second (the record holds no more), and an instrument in loading mode as HwMajor 255 with
// the rest 0. Columns after ours (a later version's) are ignored.
bool ParseLine(std::string_view line, Row& row, std::string& reason);

// Reads a record one line at a time, as a file or a stream hands them over.
class Reader {
public:
    enum class Kind {
        Header, // the record's header, ours or an earlier or later version's
        Run,    // a run's line: `row` is filled
        Bad,    // neither: `reason` says why; the next line is read as if this one were not there
    };
    // One line without its line break (a carriage return before it is ignored). The first line is the
    // header: its columns are ours or a leading part of them (an earlier version's record: the columns it
    // lacks are empty), or ours followed by more (a later version's). A first line that is no header is
    // reported and the lines are read with the current columns.
    Kind Feed(std::string_view line, Row& row, std::string& reason);
    // The number of the line fed last, from 1.
    std::size_t LineNumber() const { return Number; }

private:
    std::size_t Number = 0;
    std::size_t Columns = 0; // the header's
};

// Every run of the whole record `text`, in order; the lines that hold none are added to `bad`.
std::vector<Row> ReadRows(std::string_view text, std::vector<BadLine>& bad);

} // namespace RunRecord
