// The forwarder's pass over the local record, its mark beside the record and its thread.
#include "recorddb/RecordForwarder.h"

#include "platform/RecordFiles.h"
#include "recorddb/RecordDb.h"
#include "run/RecordReader.h"
#include "run/RunRecord.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace RecordDb {

namespace {

// Lines read and sent between two moves of the mark.
constexpr std::size_t kChunkRows = 5000;

std::uint64_t LineHash(std::string_view line) {
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const char c : line) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

struct Mark {
    std::uint64_t Offset = 0;
    std::uint64_t Length = 0; // of the line that ends at Offset, its line break included
    std::uint64_t Hash = 0;   // of that line, without its line break
};

// The mark for the record open as `in`, when it still fits it: the line it names ends at its offset with
// the same text. Otherwise none (a record begun again, a mark of another file).
bool ReadMark(const std::string& recordPath, std::ifstream& in, std::uint64_t size, Mark& mark) {
    std::ifstream file(MarkPath(recordPath));
    std::string word;
    if (!(file >> word >> mark.Offset >> mark.Length >> mark.Hash) || word != "sent" || mark.Length == 0 ||
        mark.Length > mark.Offset || mark.Offset > size || mark.Length > (1u << 20)) {
        return false;
    }
    std::string line(mark.Length, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(mark.Offset - mark.Length));
    if (!in.read(line.data(), static_cast<std::streamsize>(line.size())) || line.back() != '\n') {
        return false;
    }
    line.pop_back();
    return LineHash(line) == mark.Hash;
}

// Replaces the mark whole: a new file renamed over the old, so that a reader never sees half of one.
void WriteMark(const std::string& recordPath, const Mark& mark) {
    static std::atomic<unsigned> made{0};
    const std::string path = MarkPath(recordPath);
    const std::string part = path + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    {
        std::ofstream out(part, std::ios::trunc);
        out << "sent " << mark.Offset << ' ' << mark.Length << ' ' << mark.Hash << '\n';
        if (!out.flush()) {
            out.close();
            std::remove(part.c_str());
            return;
        }
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
    }
}

// A run_id as the record writes it: 8-4-4-4-12 hexadecimal digits.
bool IsUuid(const std::string& text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// The line's run, or why it is not one: the database keys every run by its run_id.
bool ReadRow(const std::string& line, RunRecord::Row& row, std::string& error) {
    if (!RunRecord::ParseLine(line, row, error)) {
        return false;
    }
    if (!IsUuid(row.RunId)) {
        error = "its run_id '" + row.RunId + "' is not a UUID";
        return false;
    }
    return true;
}

} // namespace

std::string MarkPath(const std::string& recordPath) {
    return recordPath + ".sent";
}

ForwardResult ForwardOnce(PgConnection& connection, const std::string& address, const std::string& recordPath,
                          const std::string& machine) {
    ForwardResult result;
    std::ifstream in(recordPath, std::ios::binary);
    if (!in) {
        result.Reached = true; // no record yet: nothing to send
        return result;
    }
    std::error_code ignored;
    const std::uint64_t size = std::filesystem::file_size(recordPath, ignored);
    std::string header;
    if (!std::getline(in, header) || in.eof()) {
        result.Reached = true; // empty, or a header still being written
        return result;
    }
    if (!header.empty() && header.back() == '\r') {
        header.pop_back();
    }
    if (const std::string ours = RunRecord::Header(); header != ours && header.rfind(ours + ",", 0) != 0) {
        // An earlier version's record, about to be moved aside by the next run: its lines have no run_id.
        result.Reached = true;
        return result;
    }
    Mark mark{header.size() + 1, header.size() + 1, LineHash(header)};
    if (Mark found; ReadMark(recordPath, in, size, found) && found.Offset >= mark.Offset) {
        mark = found;
    }
    if (mark.Offset >= size) {
        result.Reached = true;
        return result;
    }
    if (!connection.Connected()) {
        if (!connection.Connect(address, result.Error)) {
            return result;
        }
        if (!EnsureSchema(connection, result.Error, &result.NewerSchema)) {
            connection.Close();
            return result;
        }
    }
    in.clear();
    in.seekg(static_cast<std::streamoff>(mark.Offset));
    std::vector<RunRecord::Row> rows;
    std::vector<std::string> lines;
    Mark reached = mark;
    const auto send = [&]() {
        std::size_t added = 0;
        if (!rows.empty() && !InsertRuns(connection, rows, lines, machine, added, result.Error)) {
            return false;
        }
        result.Added += added;
        rows.clear();
        lines.clear();
        if (reached.Offset != mark.Offset) {
            WriteMark(recordPath, reached);
            mark = reached;
        }
        return true;
    };
    std::string line;
    for (std::uint64_t at = mark.Offset; std::getline(in, line) && !in.eof();) {
        // Only whole lines: one still being appended ends the pass and is read by the next.
        const std::uint64_t length = line.size() + 1;
        at += length;
        reached = Mark{at, length, LineHash(line)};
        ++result.Read;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        RunRecord::Row row;
        if (std::string why; !ReadRow(line, row, why)) {
            ++result.Skipped;
            result.SkipReasons.push_back("the line at byte " + std::to_string(at - length) + " of " +
                                         recordPath + " is not sent: " + why);
            continue;
        }
        rows.push_back(std::move(row));
        lines.push_back(line);
        if (rows.size() >= kChunkRows && !send()) {
            return result;
        }
    }
    result.Reached = send();
    return result;
}

RecordForwarder::RecordForwarder(std::string recordPath, std::string address, Listener listener)
    : RecordPath(std::move(recordPath)),
      Address(std::move(address)),
      Shown(CheckAddress(Address).Shown),
      Hear(std::move(listener)),
      Worker([this] { Serve(); }) {}

RecordForwarder::~RecordForwarder() {
    {
        std::lock_guard<std::mutex> hold(Lock);
        Stop.Raise();
    }
    Wake.notify_all();
    Worker.join();
}

void RecordForwarder::Nudge() {
    {
        std::lock_guard<std::mutex> hold(Lock);
        Nudged = true;
    }
    Wake.notify_all();
}

bool RecordForwarder::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(Lock);
    Idle.wait_for(hold, limit, [&] { return (!Nudged && !Busy) || Count.Away || Stop.Raised(); });
    return !Nudged && !Busy && !Count.Away;
}

RecordForwarder::Counters RecordForwarder::Snapshot() const {
    std::lock_guard<std::mutex> hold(Lock);
    return Count;
}

void RecordForwarder::Tell(ForwardNewsKind kind, const std::string& text) {
    if (Hear) {
        Hear(ForwardNews{kind, text});
    }
}

void RecordForwarder::Serve() {
    PgConnection connection(&Stop);
    const std::string machine = RecordFiles::MachineName();
    auto retry = kFirstRetry;
    bool away = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(Lock);
            Wake.wait(hold, [&] { return Nudged || Stop.Raised(); });
            if (Stop.Raised()) {
                return;
            }
            Nudged = false;
            Busy = true;
        }
        const ForwardResult result = ForwardOnce(connection, Address, RecordPath, machine);
        if (Stop.Raised()) {
            return;
        }
        // What the pass found is told before the pass counts as ended, so that a front end that waited
        // for it (WaitIdle) finds the news there.
        for (const std::string& reason : result.SkipReasons) {
            Tell(ForwardNewsKind::LineSkipped, reason);
        }
        if (result.Reached && away) {
            away = false;
            Tell(ForwardNewsKind::Back, "The plant's record (" + Shown + ") is reached again; " +
                                            std::to_string(result.Added) + " run(s) sent");
        } else if (!result.Reached && !away) {
            away = true;
            Tell(ForwardNewsKind::Away, "The plant's record (" + Shown + ") " +
                                            (result.NewerSchema ? "refuses the runs" : "cannot be reached") +
                                            " (" + result.Error +
                                            "); runs wait in the local record and are sent once it takes them");
        }
        std::unique_lock<std::mutex> hold(Lock);
        ++Count.Passes;
        Count.Added += result.Added;
        Count.Away = away;
        Busy = false;
        Idle.notify_all();
        if (result.Reached) {
            retry = kFirstRetry;
            continue;
        }
        // Nudges while away wait for the retry; only the stop cuts it short.
        Wake.wait_for(hold, retry, [&] { return Stop.Raised(); });
        Nudged = true;
        retry = std::min(retry * 2, kLastRetry);
    }
}

} // namespace RecordDb
