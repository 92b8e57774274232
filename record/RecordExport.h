// The record's runs written out for other programs: CSV as the record has it, JSON lines, and JUnit XML
// for the build servers that read test results.
#pragma once

#include "record/RecordQuery.h"

#include <string>
#include <string_view>
#include <vector>

namespace RecordQuery {

// The record's header with the machine's column after the record's own.
std::string CsvHeader();
// The run's line as the record writes it, then its machine.
std::string CsvLine(const Entry& entry);

// A JSON string of `text`: control characters as \u escapes, and a byte that is no part of a UTF-8
// character as the record writes it (the text \xNN), so that the value is always valid JSON.
std::string JsonString(std::string_view text);
// One JSON object on one line: the record's column names as keys (and "machine"), numbers as numbers,
// a column without a value as null.
std::string JsonLine(const Entry& entry);

// Text for XML: & < > " ' as entities, and control characters and bytes that are no part of a UTF-8
// character as the record writes them (\xNN): XML 1.0 cannot hold them at all.
std::string XmlText(std::string_view text);
// A JUnit XML document with one test case per run, in one test suite: a run that was not complete is a
// failure, with its cause as the message.
std::string JUnitDocument(const std::vector<Entry>& entries);
// The same in pieces, so that a large record is written as it is read: the counts the document opens
// with (gathered first), then each run's test case, then the end.
struct JUnitTotals {
    std::size_t Tests = 0;
    std::size_t Failures = 0;
    std::chrono::milliseconds Time{0};
    std::chrono::system_clock::time_point First; // the first run's start
    void Add(const Entry& entry);
};
std::string JUnitHead(const JUnitTotals& totals);
std::string JUnitCase(const Entry& entry);
std::string JUnitTail();

} // namespace RecordQuery
