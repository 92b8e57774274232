// The local run record as a record source: the record's files of this machine, read line by line.
#pragma once

#include "record/RecordQuery.h"
#include "run/RecordReader.h"

#include <istream>
#include <string>
#include <vector>

namespace RecordQuery {

class LocalRecord : public RecordSource {
public:
    // A line of a file that holds no run.
    struct Problem {
        std::string Path;
        RunRecord::BadLine Line;
    };

    // The record files `paths`, read in that order, whose runs are the machine `machine`'s.
    LocalRecord(std::vector<std::string> paths, std::string machine);

    // Every file is read whole; a line that holds no run is passed over and kept among Problems() (those
    // of this reading only). False with `error` naming the file and the reason when a file cannot be read
    // (the files before it have been listed).
    bool List(const Filter& filter, const EntryHandler& each, std::string& error) override;
    const std::vector<Problem>& Problems() const { return FProblems; }

    // The runs of a record's text in `in` (named `path` in problems) that pass `filter`.
    void ListStream(std::istream& in, const std::string& path, const Filter& filter,
                    const EntryHandler& each);

private:
    std::vector<std::string> Paths;
    std::string Machine;
    std::vector<Problem> FProblems;
};

} // namespace RecordQuery
