// The questions asked of a run record, whatever holds it: which runs pass a filter, and the counts and
// first-pass yield of groups of them. A record source answers them; the local record's files are one.
#pragma once

#include "run/RunRecord.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace RecordQuery {

// One run as a record source gives it: the record's row and the machine whose record holds it.
struct Entry {
    RunRecord::Row Row;
    std::string Machine;
};

// Which runs an answer covers; every part that is set must hold.
struct Filter {
    enum class Outcomes {
        Any,
        Complete,         // complete, with or without the software check
        Incomplete,       //
        SoftwareCheckOff, // complete with the software check off
    };
    std::optional<std::chrono::system_clock::time_point> Since; // started at or after
    std::optional<std::chrono::system_clock::time_point> Until; // started before
    std::string Sha256;   // the file's SHA-256 or a leading part of it, any case
    std::string FileName; // the file's full path, or its name without the folder
    Outcomes Outcome = Outcomes::Any;
    std::string Machine;    // any case
    std::string Slot;       // the run's place: the station's slot, or the port of a run of the window
    std::string StationRun; // the id of the station's run

    bool Matches(const Entry& entry) const;
};

// The station's slot of a run, or the port of a run of the window: where its instrument sat.
std::string PlaceOf(const RunRecord::Row& row);
// The file's name without its folder ("/srv/fw/rvk.fwu": "rvk.fwu"); empty when no file was loaded.
std::string FileNameOf(const RunRecord::Row& row);

// What a summary groups runs by.
enum class Grouping { File, Machine, Slot, Day };
// "file", "machine", "slot", "day".
const char* GroupingName(Grouping grouping);
inline constexpr Grouping kGroupings[] = {Grouping::File, Grouping::Machine, Grouping::Slot, Grouping::Day};

// The counts of one group. An instrument is served on a place (machine and slot) with one file: its
// attempts are the runs there with that file, one after another, up to and with the first complete one;
// the next run there is the next instrument's first. A run in which no instrument asked for a page is no
// attempt. First pass: the instrument's first attempt was complete.
struct Group {
    std::string Key;   // the file's SHA-256, the machine, the place, the local day (2026-12-13)
    std::string Label; // for a file its name, otherwise the key
    std::size_t Runs = 0;
    std::size_t Complete = 0;
    std::size_t Incomplete = 0;
    std::size_t Instruments = 0;    // instruments whose first attempt lies in this group
    std::size_t FirstPass = 0;      // of those, the ones complete at the first attempt
    std::size_t CompleteAtLast = 0; // of those, the ones complete at any attempt
    // FirstPass / Instruments; none when there was no instrument.
    std::optional<double> FirstPassYield() const;
};

// Collects runs into the groups of several groupings at once. Runs may arrive in any order: they are
// taken in the order they started when the instruments are told apart.
class Summary {
public:
    explicit Summary(std::vector<Grouping> groupings);
    void Add(const Entry& entry);
    // For each grouping, in the order given, its groups in the order of their keys.
    std::vector<std::vector<Group>> Groups() const;

private:
    struct Run {
        std::chrono::system_clock::time_point Start;
        std::uint32_t Instrument = 0;    // the place (machine and slot) and the file, as a number
        std::vector<std::uint32_t> Keys; // the run's group in each grouping, as a number
        bool Complete = false;
        bool Attempt = false;
    };
    // Names as numbers, so that a million runs are held in little room.
    struct Names {
        std::unordered_map<std::string, std::uint32_t> Numbers;
        std::vector<std::string> Texts;
        std::vector<std::string> Labels;
        std::uint32_t Number(const std::string& text, const std::string& label);
    };
    std::vector<Grouping> By;
    std::vector<Names> Keys;
    Names Instruments;
    std::vector<Run> Runs;
};

// The local day of `when` on this machine: 2026-12-13.
std::string DayOf(std::chrono::system_clock::time_point when);

// A source of runs: the local record's files, or a shared database.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    using EntryHandler = std::function<void(const Entry&)>;
    // Hands every run that passes `filter` to `each`, in the order the source holds them (a file's: the
    // order the runs ended). False with `error` when the source cannot be read; the runs handed over
    // before it failed stay handed over.
    virtual bool List(const Filter& filter, const EntryHandler& each, std::string& error) = 0;
    // The groups of the runs that pass `filter`, for each of `groupings`, in that order. The default
    // collects them from List; a source that can count where it keeps the runs does so.
    virtual bool Summarize(const Filter& filter, const std::vector<Grouping>& groupings,
                           std::vector<std::vector<Group>>& groups, std::string& error);
};

} // namespace RecordQuery
