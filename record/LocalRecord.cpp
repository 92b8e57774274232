// The local record's files read as a record source.
#include "record/LocalRecord.h"

#include "common/FileErrorText.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace RecordQuery {

LocalRecord::LocalRecord(std::vector<std::string> paths, std::string machine)
    : Paths(std::move(paths)), Machine(std::move(machine)) {}

// Each line goes to the reader, which fills the one reused entry's Row; matching runs go to
// `each`, bad lines are kept in FProblems with the reader's line number and reason, and header
// lines are passed over.
void LocalRecord::ListStream(std::istream& in, const std::string& path, const Filter& filter,
                             const EntryHandler& each) {
    RunRecord::Reader reader;
    Entry entry;
    entry.Machine = Machine;
    std::string reason;
    for (std::string line; std::getline(in, line);) {
        switch (reader.Feed(line, entry.Row, reason)) {
        case RunRecord::Reader::Kind::Header:
            break;
        case RunRecord::Reader::Kind::Run:
            if (filter.Matches(entry)) {
                each(entry);
            }
            break;
        case RunRecord::Reader::Kind::Bad:
            FProblems.push_back({path, {reader.LineNumber(), reason}});
            break;
        }
    }
}

// The paths are read in order, and the first that cannot be read ends the listing with `error`;
// entries of the earlier paths have already gone to `each`.
bool LocalRecord::List(const Filter& filter, const EntryHandler& each, std::string& error) {
    // FProblems then holds only the bad lines of this call's files.
    FProblems.clear();
    for (const std::string& path : Paths) {
        // The name is UTF-8: through a path made from it, so that a name outside the code page opens on
        // Windows too.
        const std::filesystem::path name(std::u8string(path.begin(), path.end()));
        std::error_code status;
        // With an error_code, a missing path is not an error here and goes on to the open, which
        // reports it.
        if (std::filesystem::is_directory(name, status)) {
            error = FileErrorText("Cannot read the run record", path, "Is a directory");
            return false;
        }
        // Cleared so a stale errno is not reported; ENOENT is used when the open sets none.
        errno = 0;
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            const int code = errno != 0 ? errno : ENOENT;
            error = FileErrorText("Cannot read the run record", path, std::generic_category().message(code));
            return false;
        }
        ListStream(in, path, filter, each);
        // The normal end of the file stops getline with eof and fail only, so bad() alone marks a
        // failed read.
        if (in.bad()) {
            error = FileErrorText("Cannot read the run record", path, "a read failed");
            return false;
        }
    }
    return true;
}

} // namespace RecordQuery
