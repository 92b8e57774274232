// The filter of the record's runs and the summary's counts, first-pass yield included.
#include "record/RecordQuery.h"

#include "platform/RecordFiles.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace RecordQuery {

namespace {

// Lengths are compared first, because three-iterator std::equal reads as many bytes of b as a has.
// Each char is cast to unsigned char, because tolower of a negative value other than EOF is
// undefined.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::string PlaceOf(const RunRecord::Row& row) {
    return row.Slot.empty() ? row.Port : row.Slot;
}

std::string FileNameOf(const RunRecord::Row& row) {
    // Either slash counts as a folder separator, so "C:\fw\rvk.fwu" and "/srv/fw/rvk.fwu" both
    // give "rvk.fwu"; a path with neither is returned whole.
    const std::size_t slash = row.FilePath.find_last_of("/\\");
    return slash == std::string::npos ? row.FilePath : row.FilePath.substr(slash + 1);
}

bool Filter::Matches(const Entry& entry) const {
    const RunRecord::Row& row = entry.Row;
    // Since is inclusive and Until exclusive, so back-to-back windows such as one day and the next
    // never both count a run.
    if ((Since && row.Start < *Since) || (Until && row.Start >= *Until)) {
        return false;
    }
    // A prefix match that ignores case: the filter "AB12" takes a row whose hash starts "ab12". A
    // row whose hash is shorter than the filter, an empty one included, fails.
    if (!Sha256.empty() &&
        (row.FileSha256.size() < Sha256.size() ||
         !SameIgnoringCase(std::string_view(row.FileSha256).substr(0, Sha256.size()), Sha256))) {
        return false;
    }
    // The name matches either the whole path or, for a row that has a file, the part after the
    // last folder separator.
    if (!FileName.empty() && row.FilePath != FileName &&
        (row.FilePath.empty() || FileNameOf(row) != FileName)) {
        return false;
    }
    // Both complete outcomes count as complete here; only SoftwareCheckOff tells them apart.
    const bool complete = row.Outcome != UpdateRules::Outcome::Incomplete;
    switch (Outcome) {
    case Outcomes::Any:
        break;
    case Outcomes::Complete:
        if (!complete) {
            return false;
        }
        break;
    case Outcomes::Incomplete:
        if (complete) {
            return false;
        }
        break;
    case Outcomes::SoftwareCheckOff:
        if (row.Outcome != UpdateRules::Outcome::CompleteSoftwareOff) {
            return false;
        }
        break;
    }
    // Machine is compared ignoring case, while Slot and StationRun must match exactly.
    if (!Machine.empty() && !SameIgnoringCase(entry.Machine, Machine)) {
        return false;
    }
    if (!Slot.empty() && PlaceOf(row) != Slot) {
        return false;
    }
    return StationRun.empty() || row.StationRun == StationRun;
}

const char* GroupingName(Grouping grouping) {
    switch (grouping) {
    case Grouping::File:
        return "file";
    case Grouping::Machine:
        return "machine";
    case Grouping::Slot:
        return "slot";
    case Grouping::Day:
        // Day falls through to the return below, as does any value outside the four.
        break;
    }
    return "day";
}

std::optional<double> Group::FirstPassYield() const {
    if (Instruments == 0) {
        return std::nullopt;
    }
    // For example, 3 instruments complete at the first attempt out of 4 give 0.75.
    return static_cast<double>(FirstPass) / static_cast<double>(Instruments);
}

std::string DayOf(std::chrono::system_clock::time_point when) {
    // The buffer starts as "unknown", which stays when LocalTime gives no local time; a YYYY-MM-DD
    // day takes 10 of its 16 bytes.
    char text[16] = "unknown";
    if (const auto local = RecordFiles::LocalTime(when)) {
        std::strftime(text, sizeof text, "%Y-%m-%d", &*local);
    }
    return text;
}

// Keys can be sized from By in the initializer list because By is declared before Keys, and
// members are initialized in declaration order.
Summary::Summary(std::vector<Grouping> groupings) : By(std::move(groupings)), Keys(By.size()) {}

std::uint32_t Summary::Names::Number(const std::string& text, const std::string& label) {
    // emplace leaves an existing entry alone, so a text keeps the number and label it got first. A
    // new text gets the next index into Texts and Labels: the third distinct text gets 2.
    const auto [at, added] = Numbers.emplace(text, static_cast<std::uint32_t>(Texts.size()));
    if (added) {
        Texts.push_back(text);
        Labels.push_back(label);
    }
    return at->second;
}

void Summary::Add(const Entry& entry) {
    const RunRecord::Row& row = entry.Row;
    Run run;
    run.Start = row.Start;
    const std::string place = PlaceOf(row);
    for (std::size_t i = 0; i < By.size(); ++i) {
        switch (By[i]) {
        case Grouping::File:
            run.Keys.push_back(
                Keys[i].Number(row.FileSha256, row.FilePath.empty() ? "(no file)" : FileNameOf(row)));
            break;
        case Grouping::Machine:
            run.Keys.push_back(Keys[i].Number(entry.Machine, entry.Machine));
            break;
        case Grouping::Slot:
            run.Keys.push_back(Keys[i].Number(place, place));
            break;
        case Grouping::Day: {
            const std::string day = DayOf(row.Start);
            run.Keys.push_back(Keys[i].Number(day, day));
            break;
        }
        }
    }
    // Machine, place and hash are joined with newlines into one text per place and file, so
    // "a"+"bc" and "ab"+"c" stay apart; the label is unused.
    run.Instrument = Instruments.Number(entry.Machine + '\n' + place + '\n' + row.FileSha256, std::string());
    run.Complete = row.Outcome != UpdateRules::Outcome::Incomplete;
    // A run that no instrument asked anything of (Stop before it spoke, a silent slot) tried nothing.
    run.Attempt = row.Instrument.has_value();
    Runs.push_back(std::move(run));
}

std::vector<std::vector<Group>> Summary::Groups() const {
    std::vector<const Run*> order;
    order.reserve(Runs.size());
    for (const Run& run : Runs) {
        order.push_back(&run);
    }
    // stable_sort keeps runs with equal starts in the order they were added.
    std::stable_sort(order.begin(), order.end(),
                     [](const Run* a, const Run* b) { return a->Start < b->Start; });
    std::vector<std::vector<Group>> groups(By.size());
    for (std::size_t i = 0; i < By.size(); ++i) {
        groups[i].resize(Keys[i].Texts.size());
        for (std::size_t k = 0; k < groups[i].size(); ++k) {
            groups[i][k].Key = Keys[i].Texts[k];
            groups[i][k].Label = Keys[i].Labels[k];
        }
    }
    // The instruments being served, by place and file: the run that was each one's first attempt.
    std::unordered_map<std::uint32_t, const Run*> open;
    // Runs, Complete and Incomplete count every run, whether it was an attempt or not.
    for (const Run* run : order) {
        for (std::size_t i = 0; i < By.size(); ++i) {
            Group& group = groups[i][run->Keys[i]];
            ++group.Runs;
            ++(run->Complete ? group.Complete : group.Incomplete);
        }
        if (!run->Attempt) {
            continue;
        }
        // Example: at one place with one file, the runs incomplete, complete, complete make two
        // instruments. The first opens at run 1 and closes at run 2; the second opens and closes
        // at run 3. That gives Instruments 2, FirstPass 1, CompleteAtLast 2, yield 0.5.
        auto found = open.find(run->Instrument);
        if (found == open.end()) {
            found = open.emplace(run->Instrument, run).first;
            for (std::size_t i = 0; i < By.size(); ++i) {
                Group& group = groups[i][run->Keys[i]];
                ++group.Instruments;
                group.FirstPass += run->Complete ? 1 : 0;
            }
        }
        if (run->Complete) {
            for (std::size_t i = 0; i < By.size(); ++i) {
                // CompleteAtLast goes to the groups of the first attempt, not of the completing
                // run, so an instrument finished on a later day counts on the day it was first
                // tried.
                ++groups[i][found->second->Keys[i]].CompleteAtLast;
            }
            // Erasing closes the instrument, so the next attempt at the same place and file opens
            // a new one.
            open.erase(found);
        }
    }
    // Sorting comes last because run->Keys index the groups by their unsorted positions.
    for (std::vector<Group>& list : groups) {
        std::sort(list.begin(), list.end(), [](const Group& a, const Group& b) { return a.Key < b.Key; });
    }
    return groups;
}

bool RecordSource::Summarize(const Filter& filter, const std::vector<Grouping>& groupings,
                             std::vector<std::vector<Group>>& groups, std::string& error) {
    Summary summary(groupings);
    const bool read = List(
        filter, [&](const Entry& entry) { summary.Add(entry); }, error);
    // Groups are built even after a failed read, from the runs handed over before the failure.
    groups = summary.Groups();
    return read;
}

} // namespace RecordQuery
